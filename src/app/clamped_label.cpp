/*
 * Draws text wrapped to the widget's width, cut to an optional number of lines with an ellipsis,
 * and lets the reader select and copy what is shown. Setters and size or font changes mark the
 * kept layout stale by setting its width to -1, and relayout() rebuilds it when painting or a
 * mouse press next needs it. Size queries run the same line breaking in a layout of their own, so
 * asking about another width leaves the painted one alone. Selection ends are indexes into the
 * shown text, not the text that was set.
 */
#include "app/clamped_label.h"

#include "app/read_only_text_menu.h"
#include "app/theme.h"
#include "model/text_helpers.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>

namespace kestrune {

namespace {

constexpr QChar kLineSeparator(0x2028);
constexpr QChar kEllipsis(0x2026);

// QTextLayout breaks lines at U+2028, not at "\n".
QString layoutText(const QString &text)
{
    // Dropping "\r" shortens the text: "a\r\nb" has four characters here but three once laid out,
    // so layout positions must not be used as indexes into m_text.
    QString result = text;
    result.remove(u'\r');
    result.replace(u'\n', kLineSeparator);
    return result;
}

} // namespace

ClampedLabel::ClampedLabel(QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // The old selection indexes the old text, so it is dropped; setting an equal text returns
    // above and keeps it.
    m_anchor = m_position = 0;
    m_layoutWidth = -1;
    updateGeometry();
    update();
}

void ClampedLabel::setMaximumLines(int lines)
{
    // Zero means no limit, and negative values count as zero.
    m_maximumLines = std::max(0, lines);
    m_layoutWidth = -1;
    updateGeometry();
}

void ClampedLabel::setColorRole(ColorRole role)
{
    m_role = role;
    update();
}

void ClampedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    m_layoutWidth = -1;
    update();
}

void ClampedLabel::setSelectable(bool selectable)
{
    // Key events for copy and select all need focus, which a click gives only while selectable.
    // Otherwise the context menu is left to the parent widget.
    m_selectable = selectable;
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    setContextMenuPolicy(selectable ? Qt::DefaultContextMenu : Qt::NoContextMenu);
}

// Leaves the given layout holding the shown text, ready to draw, and returns that text with its
// height and whether it was cut.
ClampedLabel::Laid ClampedLabel::lay(QTextLayout &layout, int width) const
{
    const auto layLines = [&](const QString &text) {
        layout.clearLayout();
        layout.setText(text);
        layout.setFont(font());
        QTextOption option(m_alignment);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        bool more = false;
        for (;;) {
            // Checked before another line is made, so the layout never exceeds the limit. Text
            // beyond the last line's end means something was left out.
            if (m_maximumLines > 0 && layout.lineCount() == m_maximumLines) {
                const QTextLine last = layout.lineAt(layout.lineCount() - 1);
                more = last.textStart() + last.textLength() < text.size();
                break;
            }
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        return std::pair{std::ceil(y), more};
    };

    const QString full = layoutText(m_text);
    auto [height, more] = layLines(full);
    if (!more)
        return {full, int(height), false};
    // The last line takes what is left, on one line, cut at its end.
    const int lastStart = layout.lineAt(layout.lineCount() - 1).textStart();
    // With a limit of 2, "a\nb\nc" has its last line starting at 2, so the rest is "b\nc", joined
    // as "b c". Even if that fits the width, an ellipsis is added, since lines were folded into
    // it: the result is "a\nb c…".
    QString rest = full.mid(lastStart);
    rest.replace(kLineSeparator, u' ');
    QString elided = QFontMetricsF(font()).elidedText(rest.simplified(), Qt::ElideRight, std::max(1, width));
    if (!elided.endsWith(kEllipsis))
        elided += kEllipsis;
    const QString shown = full.left(lastStart) + elided;
    // The first pass left the uncut text in the layout; this one replaces it with the text to
    // paint and gives its height.
    height = layLines(shown).first;
    return {shown, int(height), true};
}

void ClampedLabel::relayout()
{
    if (m_layoutWidth == width())
        return;
    m_layoutWidth = width();
    const Laid laid = lay(m_layout, m_layoutWidth);
    m_clamped = laid.clamped;
    // A narrower width can shorten the shown text, so selection ends past its new end are pulled
    // back.
    m_anchor = std::min<int>(m_anchor, int(laid.shown.size()));
    m_position = std::min<int>(m_position, int(laid.shown.size()));
}

QString ClampedLabel::shownText() const
{
    const_cast<ClampedLabel *>(this)->relayout();
    QString text = m_layout.text();
    return text.replace(kLineSeparator, u'\n');
}

int ClampedLabel::heightForWidth(int width) const
{
    // An empty layout still makes one line, which would give an empty label a line's height.
    if (m_text.isEmpty())
        return 0;
    QTextLayout layout;
    return lay(layout, width).height;
}

QSize ClampedLabel::sizeHint() const
{
    QTextLayout layout(layoutText(m_text), font());
    layout.beginLayout();
    qreal widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // So wide that in practice only explicit line breaks end a line; the widest line is then
        // the preferred width. It is rounded up, 80.3 to 81, so the text does not wrap at its own
        // hint.
        line.setLineWidth(1e6);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    const int width = int(std::ceil(widest));
    return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const
{
    return {0, m_text.isEmpty() ? 0 : int(std::ceil(QFontMetricsF(font()).height()))};
}

QString ClampedLabel::selectedText() const
{
    const int start = std::min(m_anchor, m_position);
    const int end = std::max(m_anchor, m_position);
    // Dragging backwards puts the position before the anchor, hence the ordering above. The text
    // comes from the layout, so a cut label yields its ellipsis and not the hidden rest.
    QString text = m_layout.text().mid(start, end - start);
    return text.replace(kLineSeparator, u'\n');
}

void ClampedLabel::copy() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void ClampedLabel::selectAll()
{
    relayout();
    m_anchor = 0;
    m_position = int(m_layout.text().size());
    update();
}

void ClampedLabel::paintEvent(QPaintEvent *)
{
    relayout();
    QPainter painter(this);
    painter.setPen(Theme::color(m_role, palette()));
    QList<QTextLayout::FormatRange> selections;
    if (m_anchor != m_position) {
        QTextLayout::FormatRange range;
        range.start = std::min(m_anchor, m_position);
        range.length = std::abs(m_position - m_anchor);
        range.format.setBackground(palette().highlight());
        range.format.setForeground(palette().highlightedText());
        selections.append(range);
    }
    m_layout.draw(&painter, QPointF(0, 0), selections);
}

void ClampedLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_layoutWidth = -1;
}

void ClampedLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_layoutWidth = -1;
        updateGeometry();
    }
}

int ClampedLabel::positionAt(QPointF point) const
{
    for (int i = 0; i < m_layout.lineCount(); ++i) {
        const QTextLine line = m_layout.lineAt(i);
        if (point.y() < line.rect().bottom() || i + 1 == m_layout.lineCount())
            return line.xToCursor(point.x());
    }
    return 0;
}

void ClampedLabel::mousePressEvent(QMouseEvent *event)
{
    if (!m_selectable || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    relayout();
    m_position = positionAt(event->position());
    // With Shift the anchor stays, so the click extends the selection; a plain click collapses it
    // to the clicked position.
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = m_position;
    update();
}

void ClampedLabel::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selectable || !(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    m_position = positionAt(event->position());
    update();
}

void ClampedLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!m_selectable || event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    const auto [start, end] = wordRange(m_layout.text(), positionAt(event->position()));
    m_anchor = int(start);
    m_position = int(end);
    update();
}

void ClampedLabel::keyPressEvent(QKeyEvent *event)
{
    if (m_selectable && event->matches(QKeySequence::Copy))
        return copy();
    if (m_selectable && event->matches(QKeySequence::SelectAll))
        return selectAll();
    QWidget::keyPressEvent(event);
}

void ClampedLabel::contextMenuEvent(QContextMenuEvent *event)
{
    ReadOnlyTextMenu{m_anchor != m_position, [this] { copy(); }, [this] { selectAll(); }}.exec(this, event->globalPos());
}

} // namespace kestrune
