/*
 * Shows one chat row as child widgets: a filled bubble holding the message text, an optional tool
 * header above it and a line of small print below it. configure() is the entry point: it
 * classifies the message, lets applyStyle() set insets, texts and button states, then has
 * relayout() turn those into geometry, so the order of the two matters. Measured heights are
 * stored in the RenderedMessage rather than in the cell, so a reused cell finds them again. Clicks
 * leave through callbacks that may be unset, and mouse presses beside the text are passed on to
 * the text view.
 */
#include "app/chat_bubble_cell.h"

#include "app/message_text_view.h"
#include "app/symbols.h"
#include "app/theme.h"
#include "app/tool_header_button.h"
#include "model/model_pricing.h"
#include "model/text_helpers.h"
#include "model/tool_grouping.h"
#include "render/message_render_cache.h"
#include "render/tool_group_renderer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

constexpr qreal kRowInset = 16;    // bubble and header from the row's edges
constexpr qreal kTopMargin = 4;    // bubble (or header) below the row's top
constexpr qreal kHeaderGap = 6;    // bubble below a tool row's header
constexpr qreal kMetaGap = 3;      // meta line below the bubble
constexpr qreal kShowMoreGap = 4;  // "Show more" below the text
constexpr qreal kShowMoreHeight = 18;
constexpr qreal kExpandAllSize = 16;
constexpr qreal kExpandAllTrailing = 7;
constexpr qreal kExpandAllBottom = 5;
constexpr int kModelNameLimit = 100; // characters of the model shown in the meta line
constexpr int kExpandAllSymbolSize = 9;

// Also leads the tokens label, which sits directly right of the meta label, so the two labels read
// as one line.
const QString kSeparator = QStringLiteral(" · ");

// The text-only button of "Show more": the accent colour, left-aligned, no frame.
class TextButton final : public QAbstractButton {
public:
    explicit TextButton(QWidget *parent) : QAbstractButton(parent)
    {
        QFont font = QApplication::font();
        font.setPixelSize(11);
        font.setWeight(QFont::Medium);
        setFont(font);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Highlight));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
};

// A missing timestamp gives an empty string, which joined() then leaves out together with its
// separator.
QString shortTime(const std::optional<Date> &timestamp)
{
    if (!timestamp)
        return {};
    return QLocale::system().toString(timestamp->toDateTime().toLocalTime().time(), QLocale::ShortFormat);
}

// Empty parts are dropped before joining, so no separator stands alone: "14:05", "" and "$0.0123"
// become "14:05 · $0.0123".
QString joined(const QStringList &parts)
{
    QStringList present;
    for (const auto &part : parts) {
        if (!part.isEmpty())
            present << part;
    }
    return present.join(kSeparator);
}

// The look of one kind of row, in pixels. Without a fill the bubble paints nothing but still
// positions the text and the meta line.
struct Style {
    std::optional<ColorRole> fill;
    qreal cornerRadius;
    qreal codeCornerRadius;
    qreal topInset;
    qreal sideInset;
    qreal bottomInset; // tool runs: replaced by the run's own
};

// The values follow the field order of Style: a user bubble has corner radius 18, code radius 3,
// then insets of 9 above, 14 at each side and 9 below. A kind outside the cases gets no fill and
// zero insets.
Style styleOf(ChatRowLayout::Kind kind)
{
    switch (kind) {
    case ChatRowLayout::Kind::User: return {ColorRole::UserBubble, 18, 3, 9, 14, 9};
    case ChatRowLayout::Kind::Assistant: return {std::nullopt, 0, 3, 0, 0, 0};
    case ChatRowLayout::Kind::Tool: return {ColorRole::ToolBubble, 18, 6, 12, 12, 12};
    case ChatRowLayout::Kind::ToolRun: return {ColorRole::ToolBubble, 12, 6, 7, 12, 7};
    }
    return {};
}

} // namespace

// configure() reaches this for every row put into the cell, so an unchanged look returns early and
// costs no repaint.
void LayerColorView::setFill(std::optional<ColorRole> role, qreal cornerRadius)
{
    if (role == m_fill && cornerRadius == m_cornerRadius)
        return;
    m_fill = role;
    m_cornerRadius = cornerRadius;
    update();
}

// The role becomes a colour here, at paint time, so the view follows its current palette without
// another setFill().
void LayerColorView::paintEvent(QPaintEvent *)
{
    if (!m_fill)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.fillPath(path, Theme::color(*m_fill, palette()));
}

// The text view and the two small buttons are children of the bubble: their positions are relative
// to it and they disappear when it is hidden. The header and both labels belong to the cell itself
// and stay independent of the bubble's visibility.
ChatBubbleCell::ChatBubbleCell(std::shared_ptr<const MessageRenderCache> cache, QWidget *parent)
    : QWidget(parent), m_cache(std::move(cache)), m_bubble(new LayerColorView(this)), m_messageView(new MessageTextView(m_bubble)),
      m_metaLabel(new QLabel(this)), m_tokensLabel(new QLabel(this)), m_showMore(new TextButton(m_bubble)),
      m_expandAll(new QToolButton(m_bubble)), m_toolHeader(new ToolHeaderButton(this))
{
    // The cell's own callback is looked up when the click happens, so it can be set or replaced
    // after construction.
    m_messageView->onToggleCall = [this](const QString &key) {
        if (onToggleCall)
            onToggleCall(key);
    };
    m_showMore->setText(QStringLiteral("Show more"));
    m_showMore->hide();
    connect(m_showMore, &QAbstractButton::clicked, this, [this] {
        if (onToggleExpand)
            onToggleExpand();
    });
    m_toolHeader->hide();
    connect(m_toolHeader, &QAbstractButton::clicked, this, [this] {
        // A header that shows everything already has nothing to unfold.
        if (m_toolHeader->isFoldable() && onToggleExpand)
            onToggleExpand();
    });
    // Presses on the meta label fall through to the cell, which can hand them to the text. Plain
    // text keeps a stored model name from being read as markup.
    for (auto *label : {m_metaLabel, m_tokensLabel}) {
        label->setFont(ChatRowLayout::metaFont());
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setTextFormat(Qt::PlainText);
    }
    m_tokensLabel->setAttribute(Qt::WA_TransparentForMouseEvents, false); // it has a tool tip
    m_expandAll->setAutoRaise(true);
    m_expandAll->setFocusPolicy(Qt::NoFocus);
    m_expandAll->setIconSize({kExpandAllSymbolSize, kExpandAllSymbolSize});
    m_expandAll->hide();
    connect(m_expandAll, &QToolButton::clicked, this, [this] {
        if (onToggleAllCalls)
            onToggleAllCalls();
    });
}

ChatBubbleCell::~ChatBubbleCell() = default;

// Fills the cell with another message, replacing what the previous one left. A null `rendered`
// means the text is not ready: the view is emptied and the bubble stays hidden. A positive `width`
// takes precedence over the widget's own width until the next call.
void ChatBubbleCell::configure(const ChatMessage &message, std::shared_ptr<RenderedMessage> rendered, bool expanded,
                               qreal width)
{
    m_availableWidth = width;
    m_expanded = expanded;
    m_messageId = message.id;
    m_kind = ChatRowLayout::kind(message);
    m_imageRow = ChatRowLayout::imageRowHeight(message);
    // A run's bottom inset depends on which of its calls are open, so it is taken anew on each
    // configure. The 7 is a filler: relayout() reads this field for tool runs alone.
    m_runBottom = m_kind == Kind::ToolRun ? ChatRowLayout::toolRunBottomInset(message, m_cache->openToolCalls()) : 7;
    m_rendered = std::move(rendered);
    m_messageView->setAppearance(appearanceOf(palette()));
    // The view takes the text's laid-out document for its width when it needs it, shared with every view
    // that showed or measured the text at that width: a reused cell lays nothing out again.
    m_messageView->setText(m_rendered ? m_rendered->attributed() : AttributedText());
    // The view gets its final text width before relayout() measures anything. The height is kept,
    // at least 1, because the real one is not known yet. QWidget::height() is spelled out because
    // the view has a height() of its own that takes a width.
    if (m_rendered && width > 0) {
        const int textWidth = int(ChatRowLayout::textWidth(m_kind, width, m_rendered->naturalWidth()));
        if (textWidth != m_messageView->width())
            m_messageView->resize(textWidth, std::max(m_messageView->QWidget::height(), 1));
    }
    applyStyle(message);
    relayout();
}

// Every optional part is both shown and hidden here, since a reused cell may still carry the
// header, button or token count of another kind of row. relayout() depends on the insets and label
// texts set here.
void ChatBubbleCell::applyStyle(const ChatMessage &message)
{
    const Style style = styleOf(m_kind);
    m_bubble->setFill(style.fill, style.cornerRadius);
    // The radius is a plain field of the view, so changing it schedules no repaint by itself.
    if (m_messageView->codeBlockCornerRadius != style.codeCornerRadius) {
        m_messageView->codeBlockCornerRadius = style.codeCornerRadius;
        m_messageView->update();
    }
    // The bottom inset is not kept here: relayout() chooses between the run's own value and the
    // style's.
    m_topInset = style.topInset;
    m_sideInset = style.sideInset;

    if (m_kind == Kind::Tool) {
        const auto event = ToolHeaderMetrics::event(message);
        m_toolHeader->header = ToolGrouping::header(message);
        m_toolHeader->command = ToolGrouping::command(message);
        m_toolHeader->failedEvent = event.failed;
        m_toolHeader->isEvent = event.isEvent;
        // A complete header has nothing more to reveal, so it is not foldable and the click
        // handler ignores it.
        m_toolHeader->setFoldable(!m_toolHeader->header.complete);
        m_toolHeader->setAccessibleName((isThinking(message) ? QStringLiteral("Thinking: ") : QString())
                                        + ToolGrouping::headerSummary(message));
        m_toolHeader->show();
    } else {
        m_toolHeader->hide();
    }

    const QColor tertiary = Theme::color(ColorRole::TertiaryLabel, palette());
    for (auto *label : {m_metaLabel, m_tokensLabel})
        Theme::setLabelColor(*label, tertiary);
    m_metaLabel->setVisible(m_kind != Kind::Tool);
    m_metaLabel->setText(m_kind == Kind::ToolRun ? toolRunMetaText(message)
                         : m_kind == Kind::Tool  ? QString()
                                                 : metaText(message));

    // With fewer than two foldable calls the button would do no more than a click on the call
    // itself. The check also keeps an empty list away from all_of, which would report it as all
    // open.
    const auto keys = m_kind == Kind::ToolRun ? ToolGroupRenderer::toggleKeys(message) : ToolCallKeys();
    if (keys.size() < 2) {
        m_expandAll->hide();
    } else {
        // One closed call is enough to offer "Expand all": with two of three open the button still
        // expands, and it changes to "Collapse all" once the third is open.
        const auto &open = m_cache->openToolCalls();
        const bool allOpen = std::all_of(keys.begin(), keys.end(), [&](const QString &key) { return open.contains(key); });
        const QString title = allOpen ? QStringLiteral("Collapse all") : QStringLiteral("Expand all");
        m_expandAll->setIcon(Symbols::icon(allOpen ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                                   : QStringLiteral("arrow.up.left.and.arrow.down.right"),
                                           tertiary, kExpandAllSymbolSize));
        m_expandAll->setToolTip(title);
        m_expandAll->setAccessibleName(title);
        m_expandAll->show();
    }

    const auto &usage = message.usage;
    if (m_kind == Kind::Assistant && usage && usage->totalTokens() >= 1) {
        m_tokensLabel->setText(kSeparator + TokenUsage::compactCount(usage->totalTokens()) + QStringLiteral(" tokens"));
        m_tokensLabel->setToolTip(tooltip(*usage, message.model));
        m_tokensLabel->show();
    } else {
        // Hiding the label is not enough: relayout() takes its width from the text, so old text
        // would still reserve room.
        m_tokensLabel->clear();
        m_tokensLabel->setToolTip({});
        m_tokensLabel->hide();
    }
}

// Places everything from top to bottom, each step using the geometry set before it: header,
// bubble, text, buttons, meta line. It measures with the configured width, or the widget's own
// when none was given. At zero width the header and bubble keep their old geometry.
void ChatBubbleCell::relayout()
{
    const qreal width = m_availableWidth > 0 ? m_availableWidth : this->width();
    qreal bubbleTop = kTopMargin;
    if (m_kind == Kind::Tool) {
        m_toolHeader->expanded = m_expanded;
        m_toolHeader->setAccessibleDescription(m_expanded ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
        m_toolHeader->refresh();
        if (width > 0) {
            const qreal headerWidth = ChatRowLayout::headerWidth(width);
            // The line count has to come first, as the height follows from it. A header 22 high
            // puts the bubble at 4 + 22 + 6 = 32.
            const int lines = m_toolHeader->layoutForWidth(headerWidth);
            const qreal headerHeight = m_toolHeader->heightFor(lines);
            m_toolHeader->setGeometry(QRectF(kRowInset, kTopMargin, headerWidth, headerHeight).toAlignedRect());
            bubbleTop = kTopMargin + headerHeight + kHeaderGap;
        }
    }
    // A row whose text is still being laid out shows no empty bubble meanwhile.
    m_bubble->setVisible((m_kind != Kind::Tool || m_expanded) && m_rendered);

    // A folded tool row counts as having no text even when its text is ready, so nothing is
    // measured for it.
    const bool hasText = m_rendered && !(m_kind == Kind::Tool && !m_expanded);
    if (!hasText || width <= 0) {
        m_showMore->hide();
        m_messageView->setGeometry(QRect(int(m_sideInset), int(m_topInset), 0, 0));
        // The bubble shrinks to its insets but keeps a place, because the meta line is positioned
        // from it. A user row 600 wide gets a bubble of 28 by 18 at x = 600 - 16 - 28 = 556.
        if (width > 0) {
            const qreal bubbleWidth = 2 * m_sideInset;
            const qreal left = m_kind == Kind::User ? width - kRowInset - bubbleWidth : kRowInset;
            const qreal bottom = m_kind == Kind::ToolRun ? m_runBottom : styleOf(m_kind).bottomInset;
            m_bubble->setGeometry(QRectF(left, bubbleTop, bubbleWidth, m_topInset + bottom).toAlignedRect());
        }
    } else {
        const qreal textWidth = ChatRowLayout::textWidth(m_kind, width, m_rendered->naturalWidth());
        const bool collapsed = m_kind == Kind::User && !m_expanded;
        // For a collapsed row this may be a probe's result rather than the full height. That is
        // enough to decide whether the text folds, and a folded row replaces it with
        // collapsedHeight() below.
        const qreal fullHeight = measureText(*m_messageView, *m_rendered, textWidth, collapsed);
        // This does not look at the expanded state, so an unfolded long message keeps the button,
        // now as "Show less".
        const bool more = m_kind == Kind::User && ChatRowLayout::isCollapsible(fullHeight, m_imageRow);
        qreal shown = fullHeight;
        qreal showMoreTop = kShowMoreGap;
        if (more && collapsed) {
            shown = collapsedHeight(textWidth);
            // The button sits at the same place under every collapsed text, wherever its last line ends.
            showMoreTop = m_imageRow + ChatRowLayout::kCollapsedTextHeight - shown + kShowMoreGap;
        }
        const qreal bottom = m_kind == Kind::ToolRun ? m_runBottom : styleOf(m_kind).bottomInset;
        const qreal bubbleWidth = textWidth + 2 * m_sideInset;
        // An expanded user message with 300 of text and the button takes 9 + 300 + (4 + 18) + 9 =
        // 340.
        const qreal bubbleHeight = m_topInset + shown + (more ? showMoreTop + kShowMoreHeight : 0) + bottom;
        const qreal left = m_kind == Kind::User ? width - kRowInset - bubbleWidth : kRowInset;
        // toAlignedRect() rounds outward to whole pixels, so fractional sizes never cut off an
        // edge.
        m_bubble->setGeometry(QRectF(left, bubbleTop, bubbleWidth, bubbleHeight).toAlignedRect());
        m_messageView->setGeometry(QRectF(m_sideInset, m_topInset, textWidth, shown).toAlignedRect());
        m_showMore->setVisible(more);
        if (more) {
            m_showMore->setText(m_expanded ? QStringLiteral("Show less") : QStringLiteral("Show more"));
            const int buttonWidth = m_showMore->fontMetrics().horizontalAdvance(m_showMore->text()) + 4;
            m_showMore->setGeometry(
                QRectF(m_sideInset, m_topInset + shown + showMoreTop, buttonWidth, kShowMoreHeight).toAlignedRect());
        }
    }
    // Measured from the bubble's lower right corner, so this must follow the bubble's
    // setGeometry(). In a bubble of 300 by 100 the button lands at (277, 79).
    m_expandAll->setGeometry(QRectF(m_bubble->width() - kExpandAllTrailing - kExpandAllSize,
                                    m_bubble->height() - kExpandAllBottom - kExpandAllSize, kExpandAllSize,
                                    kExpandAllSize)
                                 .toAlignedRect());

    if (m_kind != Kind::Tool) {
        const int lineHeight = int(ChatRowLayout::metaLineHeight());
        // QRect::bottom() and right() name the last pixel inside the rectangle, hence the + 1 here
        // and in `left`. A user bubble ending at x = 584 with a meta text 80 wide starts the label
        // at 584 - 81 = 503.
        const int top = m_bubble->geometry().bottom() + 1 + int(kMetaGap);
        const int metaWidth = m_metaLabel->fontMetrics().horizontalAdvance(m_metaLabel->text()) + 1;
        const int tokensWidth =
            !m_tokensLabel->text().isEmpty() ? m_tokensLabel->fontMetrics().horizontalAdvance(m_tokensLabel->text()) + 1 : 0;
        const int left = m_kind == Kind::User ? m_bubble->geometry().right() + 1 - metaWidth : m_bubble->x();
        m_metaLabel->setGeometry(left, top, metaWidth, lineHeight);
        m_tokensLabel->setGeometry(left + metaWidth, top, tokensWidth, lineHeight);
    }
}

// The view must already hold the text of `rendered`: the height is stored there under the exact
// width, and later calls take it without asking the view.
qreal ChatBubbleCell::measureText(MessageTextView &view, RenderedMessage &rendered, qreal textWidth, bool collapsed)
{
    if (const auto cached = rendered.cachedHeight(textWidth, collapsed))
        return *cached;
    if (collapsed) {
        // A probe: long messages are laid out only until they are known to fold.
        const qreal height = view.height(textWidth, ChatRowLayout::kCollapsedProbeLimit);
        // Within the limit the layout reached the end of the text, so this is the true height and
        // also serves the expanded state. Beyond it the value says no more than "longer than the
        // limit", and is stored apart so that it is never taken for a full height.
        if (height <= ChatRowLayout::kCollapsedProbeLimit)
            rendered.heightCache.insert(textWidth, height);
        else
            rendered.foldProbeCache.insert(textWidth, height);
        return height;
    }
    const qreal height = view.height(textWidth);
    rendered.heightCache.insert(textWidth, height);
    return height;
}

// The height to show of a folded text, which may end short of the limit. It dereferences
// m_rendered, so it may be called only when there is text, as relayout() does.
qreal ChatBubbleCell::collapsedHeight(qreal textWidth)
{
    if (const auto it = m_rendered->collapsedHeightCache.constFind(textWidth);
        it != m_rendered->collapsedHeightCache.constEnd())
        return *it;
    const qreal limit = m_imageRow + ChatRowLayout::kCollapsedTextHeight;
    qreal height = m_messageView->collapsedHeight(textWidth, limit);
    // When the view finds no usable height, the text is cut at the limit itself.
    if (height <= 0)
        height = limit;
    m_rendered->collapsedHeightCache.insert(textWidth, height);
    return height;
}

QRect ChatBubbleCell::bubbleGeometry() const
{
    return m_bubble->geometry();
}

// The view's geometry is relative to the bubble, so it is shifted into the cell's coordinates to
// match the other geometry getters.
QRect ChatBubbleCell::messageGeometry() const
{
    return m_messageView->geometry().translated(m_bubble->pos());
}

QRect ChatBubbleCell::metaGeometry() const
{
    return m_metaLabel->geometry();
}

// The row's used height as of the last relayout(). An expanded tool row whose text is not ready
// counts its hidden bubble too, which is then as high as its insets, 12 + 12.
int ChatBubbleCell::contentBottom() const
{
    if (m_kind == Kind::Tool) {
        const int header = m_toolHeader->geometry().bottom() + 1;
        return m_expanded ? m_bubble->geometry().bottom() + 1 : header;
    }
    return m_metaLabel->geometry().bottom() + 1;
}

QAbstractButton &ChatBubbleCell::showMoreButton() const
{
    return *m_showMore;
}

QToolButton &ChatBubbleCell::expandAllButton() const
{
    return *m_expandAll;
}

QString ChatBubbleCell::metaText() const
{
    return m_metaLabel->text();
}

QString ChatBubbleCell::tokensText() const
{
    return m_tokensLabel->text();
}

// Model names starting with '<' are left out, as are costs of zero or less. Costs have four
// decimals, so 0.01234 reads "$0.0123". The model is shown for assistant messages alone, the cost
// for any role.
QString ChatBubbleCell::metaText(const ChatMessage &message)
{
    QString model;
    // A store may hold anything as the model: a line of text layout costs what its text does.
    if (message.role == MessageRole::Assistant && message.model && !message.model->startsWith(u'<'))
        model = truncatedToCharacters(*message.model, kModelNameLimit);
    QString cost;
    if (message.costUSD && *message.costUSD > 0)
        cost = QStringLiteral("$") + QString::number(*message.costUSD, 'f', 4);
    return joined({shortTime(message.timestamp), model, cost});
}

QString ChatBubbleCell::toolRunMetaText(const ChatMessage &message)
{
    return joined({shortTime(message.timestamp), ToolGrouping::duration(message).value_or(QString())});
}

// After configure() with a positive width the layout holds for that width, whatever size the
// widget is given. Resizing matters only while the cell goes by its own width.
void ChatBubbleCell::resizeEvent(QResizeEvent *)
{
    if (m_availableWidth <= 0)
        relayout();
}

// A hidden bubble, as in a folded tool row, or an empty text has nothing to select, so the events
// keep their default handling.
bool ChatBubbleCell::forwardsMouseToText() const
{
    return m_bubble->isVisible() && m_messageView->isVisible() && !m_messageView->text().isEmpty();
}

// A press beside the text (in the bubble's margins, on the meta line or the row's empty room) acts on the
// text, as if it were a press at the nearest character: selections can start there.
void ChatBubbleCell::forwardMouse(QMouseEvent *event)
{
    // The mapped point may lie outside the view, even at negative coordinates: with the view at
    // (28, 11), a press at (10, 20) arrives as (-18, 9).
    const QPointF local = m_messageView->mapFrom(this, event->position().toPoint());
    QMouseEvent forwarded(event->type(), local, event->globalPosition(), event->button(), event->buttons(),
                          event->modifiers());
    QCoreApplication::sendEvent(m_messageView, &forwarded);
}

// childAt() returns the innermost widget, which may be a child of the text view, so ancestors are
// checked as well.
bool ChatBubbleCell::onText(QPointF point) const
{
    const QWidget *under = childAt(point.toPoint());
    return under && (under == m_messageView || m_messageView->isAncestorOf(under));
}

// The decision made at the press is kept in m_forwardingPress and governs the moves and the
// release that follow, so the text view gets the whole drag or none of it.
void ChatBubbleCell::mousePressEvent(QMouseEvent *event)
{
    // The text has seen a press on itself already: only the left button beside it is handed over, so
    // nothing the text passed up goes back to it.
    m_forwardingPress = event->button() == Qt::LeftButton && forwardsMouseToText() && !onText(event->position());
    if (m_forwardingPress)
        forwardMouse(event);
    else
        QWidget::mousePressEvent(event);
}

void ChatBubbleCell::mouseMoveEvent(QMouseEvent *event)
{
    if (m_forwardingPress)
        forwardMouse(event);
    else
        QWidget::mouseMoveEvent(event);
}

void ChatBubbleCell::mouseReleaseEvent(QMouseEvent *event)
{
    // The order of the two conditions matters: releasing another button during the drag does not
    // reach the exchange and leaves forwarding on. The left release clears the flag and is still
    // forwarded, which ends the drag in the text view.
    if (event->button() == Qt::LeftButton && std::exchange(m_forwardingPress, false))
        forwardMouse(event);
    else
        QWidget::mouseReleaseEvent(event);
}

// A right click anywhere in the row that the cell receives opens the text's own menu at the
// pointer, provided there is visible text.
void ChatBubbleCell::contextMenuEvent(QContextMenuEvent *event)
{
    if (!forwardsMouseToText())
        return QWidget::contextMenuEvent(event);
    m_messageView->showContextMenu(event->globalPos());
}

} // namespace kestrune
