/*
 * Turns marks, each a kind with a table row, into small ticks on a strip and answers the mouse for
 * them. Places are never stored: painting and hit testing both ask markY, which reads the table's
 * callbacks at that moment, so refresh only needs to schedule a repaint. The strip takes no mouse
 * events itself; as event filter on the scroller it maps each pointer position into its own
 * coordinates and looks for a tick there. A left press on a tick is consumed and reported through
 * onJump.
 */
#include "app/scroll_marks_view.h"

#include "app/theme.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace kestrune {
namespace {

// The tool tip's area reaches this far above and below the tick's centre, so it is 8 pixels high.
constexpr qreal kTipHalfHeight = 4;

} // namespace

ScrollMarksView::ScrollMarksView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedWidth(kWidth);
}

void ScrollMarksView::setTable(Table table, QWidget *scroller)
{
    // The former scroller must lose the filter before m_scroller changes, as eventFilter handles
    // only the current one.
    if (m_scroller)
        m_scroller->removeEventFilter(this);
    m_table = std::move(table);
    m_scroller = scroller;
    if (m_scroller) {
        // Without tracking, moves arrive only while a button is down, and the hand cursor needs
        // those with none down.
        m_scroller->setMouseTracking(true);
        m_scroller->installEventFilter(this);
    }
    refresh();
}

void ScrollMarksView::setMarks(std::vector<Mark> marks)
{
    m_marks = std::move(marks);
    refresh();
}

void ScrollMarksView::refresh()
{
    update();
}

std::optional<qreal> ScrollMarksView::markY(const Mark &mark) const
{
    if (!m_table.rowCount || !m_table.rowTop || !m_table.height || !m_table.visibleHeight)
        return std::nullopt;
    const qreal tableHeight = m_table.height();
    // The extra pixel absorbs rounding: a table 500.5 high in a 500 high viewport counts as not
    // scrolling.
    if (mark.row < 0 || mark.row >= m_table.rowCount() || tableHeight <= m_table.visibleHeight() + 1)
        return std::nullopt;
    const QMarginsF insets = m_table.insets ? m_table.insets() : QMarginsF();
    return ScrollMarks::markY(m_table.rowTop(mark.row), tableHeight, height(), insets.top(), insets.bottom());
}

std::optional<ScrollMarksView::Mark> ScrollMarksView::mark(qreal y) const
{
    // Marks without a place keep an empty slot, so that an index into placed is also an index into
    // m_marks.
    std::vector<std::optional<ScrollMarks::Placed>> placed;
    placed.reserve(m_marks.size());
    for (const Mark &mark : m_marks) {
        const auto markY = this->markY(mark);
        placed.push_back(markY ? std::optional(ScrollMarks::Placed{mark.kind, *markY}) : std::nullopt);
    }
    const auto index = ScrollMarks::markAt(placed, y);
    return index ? std::optional(m_marks[size_t(*index)]) : std::nullopt;
}

std::optional<ScrollMarksView::Mark> ScrollMarksView::markUnder(QPointF scrollerPoint) const
{
    if (!isVisible() || !m_scroller)
        return std::nullopt;
    // Goes through global coordinates, so the strip and the scroller need not be parent and child.
    const QPointF point = mapFromGlobal(m_scroller->mapToGlobal(scrollerPoint));
    if (!QRectF(rect()).contains(point))
        return std::nullopt;
    return mark(point.y());
}

bool ScrollMarksView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_scroller)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // The second press of a quick pair arrives as a double click, so it is treated like a press.
    case QEvent::MouseButtonDblClick: {
        const auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() != Qt::LeftButton)
            break;
        if (const auto found = markUnder(press->position())) {
            if (onJump)
                onJump(found->row);
            return true;
        }
        break;
    }
    case QEvent::MouseMove: {
        const auto *move = static_cast<QMouseEvent *>(event);
        // A held button rules the hand out, so dragging the scroll bar across a tick leaves the
        // cursor alone.
        const bool onMark = move->buttons() == Qt::NoButton && markUnder(move->position()).has_value();
        if (onMark != m_handCursor) {
            m_handCursor = onMark;
            if (onMark)
                m_scroller->setCursor(Qt::PointingHandCursor);
            else
                m_scroller->unsetCursor();
        }
        break;
    }
    case QEvent::Leave:
        if (m_handCursor) {
            m_handCursor = false;
            m_scroller->unsetCursor();
        }
        break;
    case QEvent::ToolTip: {
        const auto *help = static_cast<QHelpEvent *>(event);
        if (const auto found = markUnder(help->pos())) {
            const auto y = markY(*found);
            // The area is given in the scroller's coordinates; Qt hides the tip once the pointer
            // leaves it.
            const QPoint topLeft = m_scroller->mapFromGlobal(mapToGlobal(QPoint(0, int(*y - kTipHalfHeight))));
            QToolTip::showText(help->globalPos(), found->tip, m_scroller,
                               QRect(topLeft, QSize(width(), int(2 * kTipHalfHeight))));
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ScrollMarksView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor edit = Theme::color(ColorRole::SystemOrange, palette());
    edit.setAlphaF(0.85f);
    const QColor prompt = palette().color(QPalette::Highlight);
    // Edits first, so that a prompt tick covers an edit tick at the same place.
    for (const Mark::Kind kind : {Mark::Kind::Edit, Mark::Kind::Prompt}) {
        painter.setBrush(kind == Mark::Kind::Edit ? edit : prompt);
        for (const Mark &mark : m_marks) {
            if (mark.kind != kind)
                continue;
            const auto y = markY(mark);
            if (!y)
                continue;
            // At a width of 10 an edit tick spans x 4 to 8 and a prompt tick 2 to 8.
            const QRectF tick = kind == Mark::Kind::Edit ? QRectF(width() - 6, *y - 1, 4, 2)
                                                         : QRectF(width() - 8, *y - 1, 6, 2);
            painter.drawRoundedRect(tick, 1, 1);
        }
    }
}

} // namespace kestrune
