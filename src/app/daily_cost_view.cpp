/*
 * Paints a bar chart of cost per day and names the day under the pointer. Each paint asks
 * DailyCost for the current window of days, looks up a cost for each, derives one scale from them
 * all, and then draws baseline, bars, captions and date labels in that order. Mouse events only
 * turn the pointer's x into an index and store it; a changed index schedules the repaint that dims
 * the other bars and shows the read-out.
 */
#include "app/daily_cost_view.h"

#include "app/stats_style.h"
#include "app/theme.h"
#include "model/display_dates.h"
#include "stats/chart_geometry.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrune {

namespace {

using namespace ChartGeometry;

const QFont &costFont()
{
    return StatsStyle::font(10);
}

const DateFormatter &monthDay()
{
    static const DateFormatter formatter = DateFormatter::forSkeleton(QStringLiteral("MMMd"));
    return formatter;
}

// QPainter places text by its baseline, so the font's ascent is added to turn a top-left corner
// into one: top 0 with an ascent of 9 draws at y 9. The font must be set on the painter
// beforehand.
void drawText(QPainter &painter, QPointF topLeft, const QString &text, const QColor &color)
{
    painter.setPen(color);
    painter.drawText(QPointF(topLeft.x(), topLeft.y() + QFontMetricsF(painter.font()).ascent()), text);
}

} // namespace

DailyCostView::DailyCostView(QWidget *parent) : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and plain hovering would
    // go unnoticed.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DailyCostView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(costFont());
    const QPalette &colors = palette();
    const QColor secondary = Theme::color(ColorRole::SecondaryLabel, colors);
    const QFontMetricsF metrics(costFont());
    const auto window = DailyCost::window(QDate::currentDate());
    const int slotCount = int(window.size());
    std::vector<double> costs;
    costs.reserve(window.size());
    for (const QDate day : window) {
        const auto found = m_days.find(day);
        // A day without an entry counts as 0, which keeps costs[i] and window[i] on the same day.
        costs.push_back(found == m_days.end() ? 0.0 : found->second.cost);
    }
    const double scale = DailyCost::scale(costs);
    const QRectF plot = DailyCost::plotRect(size());

    painter.fillRect(QRectF(plot.left(), plot.bottom(), plot.width(), 1), Theme::color(ColorRole::Separator, colors));

    const QColor bar = StatsStyle::chart(0, colors);
    QColor dimmed = bar;
    dimmed.setAlphaF(0.45f);
    for (int i = 0; i < slotCount; ++i) {
        const auto rect = DailyCost::bar(i, costs[size_t(i)], scale, size(), slotCount);
        if (!rect)
            continue;
        // Rounded at the top, square where the bar stands on the baseline.
        QPainterPath path;
        // The radius may not exceed half the width: a bar 3 wide gets 1.5, one 10 wide gets 2.
        path.addRoundedRect(*rect, std::min(2.0, rect->width() / 2), 2);
        QPainterPath base;
        base.addRect(QRectF(rect->left(), plot.bottom() - 2, rect->width(), 2));
        // Filling the united path once matters for the translucent colour, which would come out
        // darker where two separate fills overlap.
        painter.fillPath(path.united(base), !m_hovered || *m_hovered == i ? bar : dimmed);
    }

    drawText(painter, QPointF(0, 0), QString::asprintf("$%.2f / day max", scale), secondary);
    // The index was computed from the widget's width alone, so it is checked against this paint's
    // window before use.
    if (m_hovered && *m_hovered < slotCount) {
        const QString text = DailyCost::hoverText(window[size_t(*m_hovered)], m_days);
        drawText(painter, QPointF(width() - metrics.horizontalAdvance(text), 0), text,
                 Theme::color(ColorRole::Label, colors));
    }
    // With no slots, the last label's index would be -1.
    if (slotCount == 0)
        return;
    // For 60 slots the labels stand at 0, 30 and 59.
    for (const int index : {0, slotCount / 2, slotCount - 1}) {
        const QDate day = window[size_t(index)];
        // Noon is used because some time zones skip midnight when daylight saving starts.
        const QString text = monthDay().string(Date::fromDateTime(QDateTime(day, QTime(12, 0), Qt::LocalTime)));
        const double left = DailyCost::labelLeft(index, metrics.horizontalAdvance(text), width(), slotCount);
        drawText(painter, QPointF(left, plot.bottom() + 3), text, secondary);
    }
}

void DailyCostView::setHovered(std::optional<int> index)
{
    // Moves within one bar end here without a repaint.
    if (index == m_hovered)
        return;
    m_hovered = index;
    update();
}

void DailyCostView::mouseMoveEvent(QMouseEvent *event)
{
    setHovered(DailyCost::hoveredIndex(event->position().x(), width()));
}

void DailyCostView::leaveEvent(QEvent *)
{
    setHovered(std::nullopt);
}

} // namespace kestrune
