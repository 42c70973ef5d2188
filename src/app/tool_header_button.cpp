/*
 * Splits one header between three child text views, which show the label, errors and badge, and
 * the widget itself, which paints the capsule and the command line. The owner sets the public
 * state; refresh() turns it into texts and widths, layoutForWidth() into a line count and
 * foldability, and both call placeChildren(). paintEvent() and hitButton() derive the capsule's
 * width again from the same cached widths, so the formulas in all three must stay in step.
 */
#include "app/tool_header_button.h"

#include "app/message_text_view.h"
#include "app/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

// The radius is half the height, which gives a one-line capsule fully round ends; a two-line
// capsule keeps the radius and gets straight sides.
constexpr qreal kCapsuleHeight = 26;
constexpr qreal kCapsuleRadius = 13;
constexpr qreal kTextLeading = 11;  // capsule edge to text
constexpr qreal kTextTrailing = 12; // text (or errors) to capsule edge
// This gap is already counted in the errors width, as kBadgeGap and both badge insets are in the
// badge width; placeChildren() takes them off again to get the text widths.
constexpr qreal kErrorGap = 8;
constexpr qreal kBadgeGap = 4;
constexpr qreal kBadgeInset = 8;
constexpr qreal kBadgeHeight = 20;
constexpr qreal kCommandGap = 3;
// Text views wrap at their exact width; a line measured to a whole point must not break.
constexpr qreal kWrapSlack = 2;

MessageTextView *makeTextView(QWidget *parent)
{
    auto *view = new MessageTextView(parent);
    // Presses on the text must reach the button beneath, or only the bare parts of the capsule
    // would toggle the row.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setFocusPolicy(Qt::NoFocus);
    return view;
}

// The top of a text view whose first baseline lies at baseline, for text in font.
qreal topForBaseline(qreal baseline, const QFont &font)
{
    // With a baseline at 18 and an ascent of 12 the view starts at 6.
    return baseline - QFontMetricsF(font).ascent();
}

} // namespace

ToolHeaderButton::ToolHeaderButton(QWidget *parent)
    : QAbstractButton(parent), m_label(makeTextView(this)), m_errors(makeTextView(this)), m_badge(makeTextView(this))
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    m_badge->hide();
}

ToolHeaderButton::~ToolHeaderButton() = default;

void ToolHeaderButton::setFoldable(bool foldable)
{
    // Stopping here when nothing changed spares layoutForWidth(), which calls this each time, a
    // needless refresh().
    if (foldable == m_foldable)
        return;
    m_foldable = foldable;
    refresh();
}

void ToolHeaderButton::refresh()
{
    const auto texts = ToolHeaderMetrics::headerTexts(header, isEvent, expanded, failedEvent, m_foldable);
    const Appearance appearance = appearanceOf(palette());
    for (auto *view : {m_label, m_errors, m_badge})
        view->setAppearance(appearance);
    m_label->setText(texts.label);
    m_errors->setText(texts.errors);
    m_errors->setVisible(!texts.errors.isEmpty());
    m_hasBadge = texts.badge.has_value();
    // Without a badge the view gets an empty text, so an earlier one does not linger.
    m_badge->setText(texts.badge.value_or(AttributedText()));
    m_badge->setVisible(m_hasBadge);
    m_widths = ToolHeaderMetrics::widths(texts);
    setCursor(m_foldable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    placeChildren();
    update();
}

int ToolHeaderButton::layoutForWidth(qreal width)
{
    // Both fold states are measured whatever the current one, and as foldable whatever m_foldable
    // says, so toggling the row does not change its line count and the result does not depend on
    // the last layout.
    const auto collapsed = ToolHeaderMetrics::widths(
        ToolHeaderMetrics::headerTexts(header, isEvent, false, failedEvent, true));
    const auto open = ToolHeaderMetrics::widths(ToolHeaderMetrics::headerTexts(header, isEvent, true, failedEvent, true));
    const qreal room = ToolHeaderMetrics::labelRoom(collapsed, width);
    m_labelWidth = std::max(collapsed.label, open.label);
    // With room for 300, a collapsed label of 280 and an expanded one of 310 give two lines in
    // both states.
    m_lines = m_labelWidth > room ? 2 : 1;
    m_headerWidth = width;
    // The fields above must be set first, since a change here runs refresh(), which places the
    // children from them. An incomplete header always stays foldable.
    setFoldable(header.complete ? ToolHeaderMetrics::isFoldable(header, room) : true);
    placeChildren();
    return m_lines;
}

qreal ToolHeaderButton::heightFor(int lines) const
{
    // A count of 0 is treated as one line. With a line height of 16, two lines give 16 + 26 = 42.
    qreal height = qreal(std::max(lines - 1, 0)) * ToolHeaderMetrics::lineHeight() + kCapsuleHeight;
    if (command && !expanded)
        height += ToolHeaderMetrics::commandLineHeight() + kCommandGap;
    return height;
}

void ToolHeaderButton::placeChildren()
{
    const QFont font = ToolHeaderMetrics::headerFont();
    const qreal lineHeight = ToolHeaderMetrics::lineHeight();
    const qreal room = ToolHeaderMetrics::labelRoom(m_widths, m_headerWidth);
    // Reserving the wider label's width keeps the errors and badge in place when the row folds;
    // the room caps it.
    const qreal labelWidth = std::min(room, std::max(m_labelWidth, m_widths.label));
    // The first baseline lies half a cap height below the middle of the capsule's first line.
    const qreal baseline = QFontMetricsF(font).capHeight() * 0.5 + kCapsuleHeight / 2;
    const qreal top = topForBaseline(baseline, font);
    // The slack is for a single line, which must not wrap; a two-line label wraps at the exact
    // width.
    m_label->setGeometry(QRectF(kTextLeading, top, labelWidth + (m_lines == 1 ? kWrapSlack : 0), m_lines * lineHeight)
                             .toAlignedRect());
    if (m_widths.errors > 0) {
        // An errors width of 48 gives a view that starts 8 after the label and is 48 - 8 + 2 = 42
        // wide.
        m_errors->setGeometry(QRectF(kTextLeading + labelWidth + kErrorGap, top, m_widths.errors - kErrorGap + kWrapSlack,
                                     lineHeight)
                                  .toAlignedRect());
    }
    if (m_hasBadge) {
        const QFont badgeFont = ToolHeaderMetrics::badgeFont();
        // Everything up to kTextTrailing adds up to the capsule's right edge, so the badge follows
        // it and stays level with the first line.
        const qreal badgeLeft = kTextLeading + labelWidth + m_widths.errors + kTextTrailing + kBadgeGap;
        const qreal badgeTop = kCapsuleHeight / 2 - kBadgeHeight / 2;
        const qreal badgeBaseline = badgeTop + QFontMetricsF(badgeFont).capHeight() * 0.5 + kBadgeHeight / 2;
        m_badge->setGeometry(QRectF(badgeLeft + kBadgeInset, topForBaseline(badgeBaseline, badgeFont),
                                    m_widths.badge - kBadgeGap - 2 * kBadgeInset + kWrapSlack,
                                    ToolHeaderMetrics::commandLineHeight() + 2)
                                 .toAlignedRect());
    }
}

void ToolHeaderButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal lineHeight = ToolHeaderMetrics::lineHeight();
    const qreal capsuleHeight = qreal(m_lines - 1) * lineHeight + kCapsuleHeight;
    const qreal room = ToolHeaderMetrics::labelRoom(m_widths, m_headerWidth);
    const qreal capsuleWidth =
        kTextLeading + std::min(room, std::max(m_labelWidth, m_widths.label)) + m_widths.errors + kTextTrailing;
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(0, 0, capsuleWidth, capsuleHeight), kCapsuleRadius, kCapsuleRadius);
    painter.fillPath(capsule, Theme::color(ColorRole::ToolHeaderFill, palette()));
    if (command && !expanded) {
        const QFont font = ToolHeaderMetrics::badgeFont();
        painter.setFont(font);
        painter.setPen(Theme::color(ColorRole::TertiaryLabel, palette()));
        // The floor of 40 keeps a usable width for eliding while the header is narrower than 51,
        // as before the first layout.
        const qreal width = std::max(m_headerWidth - kTextLeading, qreal(40));
        // Newlines become spaces in a copy, so a command of several lines shows as one and the
        // stored command is untouched.
        const QString line = QFontMetricsF(font).elidedText(QString(*command).replace(u'\n', u' '), Qt::ElideRight, width);
        const QRectF box(kTextLeading, capsuleHeight + kCommandGap, width, ToolHeaderMetrics::commandLineHeight());
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    }
}

bool ToolHeaderButton::hitButton(const QPoint &pos) const
{
    // The header answers every point of its content; the empty room right of it belongs to the row.
    const qreal room = ToolHeaderMetrics::labelRoom(m_widths, m_headerWidth);
    const qreal contentWidth =
        kTextLeading + std::min(room, std::max(m_labelWidth, m_widths.label)) + m_widths.errors + kTextTrailing
        + (m_hasBadge ? m_widths.badge : 0);
    const bool commandShown = command && !expanded;
    // The command line may run wider than the capsule, so while it shows, the full header width
    // takes clicks.
    const qreal right = commandShown ? std::max(contentWidth, m_headerWidth) : contentWidth;
    return pos.x() >= 0 && pos.x() < right && pos.y() >= 0 && pos.y() < height();
}

} // namespace kestrune
