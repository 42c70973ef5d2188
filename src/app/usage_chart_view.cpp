/*
 * Paints a series of responses as two curves over one horizontal axis, each scaled to its own
 * maximum, so their heights cannot be compared with each other. Mouse moves are turned into a
 * point index; setHovered() stores it and asks for a repaint, and paintEvent() draws the read-out
 * last, over the curves. Points are spaced evenly by index, not by time.
 */
#include "app/usage_chart_view.h"

#include "app/stats_style.h"
#include "app/theme.h"
#include "model/display_dates.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kestrune {

namespace {

const QFont &chartFont()
{
    return StatsStyle::font(9);
}

const DateFormatter &shortTime()
{
    static const DateFormatter formatter = DateFormatter::styled(DateFormatter::Style::None, DateFormatter::Style::Short);
    return formatter;
}

// Text with its top-left corner at point.
void drawText(QPainter &painter, QPointF topLeft, const QString &text, const QColor &color)
{
    // QPainter places text by its baseline, hence the added ascent. The metrics come from the
    // painter's current font, so that must be set before the call.
    const QFontMetricsF metrics(painter.font());
    painter.setPen(color);
    painter.drawText(QPointF(topLeft.x(), topLeft.y() + metrics.ascent()), text);
}

} // namespace

UsageChartView::UsageChartView(QWidget *parent) : QWidget(parent)
{
    // Without tracking, moves arrive only while a button is held down, and hovering would show
    // nothing.
    setMouseTracking(true);
}

QString UsageChartView::readOut(qsizetype index, const UsagePoint &point)
{
    // Indexes count from 0 and the text from 1: index 11 reads "#12". A point without a time just
    // leaves that part out.
    QString text = u'#' + QString::number(index + 1);
    if (point.time)
        text += QStringLiteral(" · ") + shortTime().string(*point.time);
    text += QStringLiteral(" · context ") + TokenUsage::compactCount(point.context);
    text += QString::asprintf(" · $%.2f so far (+$%.3f)", point.total, point.cost);
    return text;
}

void UsageChartView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(chartFont());
    const QPalette &colors = palette();
    const QFontMetricsF metrics(chartFont());
    const QRectF plot = UsageSeries::plotRect(size());
    const auto &points = m_series.points;
    const qsizetype count = qsizetype(points.size());
    // Two points are the least that make a curve; a single one would also make the step below
    // divide by zero.
    if (count < 2 || plot.width() <= 0 || plot.height() <= 0) {
        const double width = metrics.horizontalAdvance(kEmptyText);
        drawText(painter, QPointF(rect().center().x() - width / 2, height() / 2.0), kEmptyText,
                 Theme::color(ColorRole::SecondaryLabel, colors));
        return;
    }

    // Four points over a width of 300 lie 100 apart, the first and last on the plot's edges.
    const double step = plot.width() / double(count - 1);
    const auto xOf = [&](qsizetype i) { return plot.left() + double(i) * step; };
    qint64 largestContext = 0;
    for (const auto &point : points)
        largestContext = std::max(largestContext, point.context);
    // The last running total sets the top of the cost axis. The floor avoids a division by zero
    // when nothing was charged; the axis label then reads "$0.00".
    const double costScale = std::max(0.0001, points.back().total);
    // A chat whose responses report no context has a flat curve along the baseline.
    const auto contextY = [&](qint64 context) {
        return largestContext > 0 ? plot.bottom() - plot.height() * (double(context) / double(largestContext)) : plot.bottom();
    };
    // With a scale of $2.00, a total of $0.50 lies a quarter of the way up.
    const auto costY = [&](double total) { return plot.bottom() - plot.height() * (total / costScale); };

    const QColor blue = Theme::color(ColorRole::SystemBlue, colors);
    const QColor orange = Theme::color(ColorRole::SystemOrange, colors);
    const QColor secondary = Theme::color(ColorRole::SecondaryLabel, colors);

    painter.setPen(QPen(Theme::color(ColorRole::Separator, colors), 1));
    painter.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));

    QPainterPath context;
    context.moveTo(xOf(0), contextY(points[0].context));
    for (qsizetype i = 1; i < count; ++i)
        context.lineTo(xOf(i), contextY(points[size_t(i)].context));
    // The copy is closed along the baseline for the fill, while the open path is stroked, so no
    // outline runs down the sides.
    QPainterPath area = context;
    area.lineTo(xOf(count - 1), plot.bottom());
    area.lineTo(plot.left(), plot.bottom());
    area.closeSubpath();
    QColor fill = blue;
    fill.setAlphaF(0.18f);
    painter.fillPath(area, fill);
    painter.strokePath(context, QPen(blue, 1.2));

    QPainterPath cost;
    cost.moveTo(xOf(0), costY(points[0].total));
    for (qsizetype i = 1; i < count; ++i)
        cost.lineTo(xOf(i), costY(points[size_t(i)].total));
    painter.strokePath(cost, QPen(orange, 1.5));

    QPen dashed(secondary, 1);
    dashed.setDashPattern({3, 3});
    painter.setPen(dashed);
    // Compactions are indexes into the points and share their horizontal positions.
    for (const qsizetype k : m_series.compactions)
        painter.drawLine(QPointF(xOf(k), plot.top()), QPointF(xOf(k), plot.bottom()));

    const QString largest = TokenUsage::compactCount(largestContext);
    // Labels left of the plot are shifted by their own width to end 4 short of it. Blue and orange
    // tie each maximum to its curve.
    drawText(painter, QPointF(plot.left() - 4 - metrics.horizontalAdvance(largest), plot.top() - 5), largest, blue);
    drawText(painter, QPointF(plot.left() - 4 - metrics.horizontalAdvance(QStringLiteral("0")), plot.bottom() - 6),
             QStringLiteral("0"), secondary);
    drawText(painter, QPointF(plot.right() + 4, plot.top() - 5), QString::asprintf("$%.2f", costScale), orange);
    QString caption = QStringLiteral("context  ·  cost so far");
    if (!m_series.compactions.empty())
        caption += QStringLiteral("  ·  ┆ compacted");
    drawText(painter, QPointF(plot.center().x() - metrics.horizontalAdvance(caption) / 2, plot.bottom() + 4), caption,
             secondary);

    // The index can outlive its series, as setSeries() does not clear it, so it is checked against
    // the current count.
    if (m_hovered && *m_hovered >= 0 && *m_hovered < count) {
        const double x = xOf(*m_hovered);
        QColor line = Theme::color(ColorRole::Label, colors);
        line.setAlphaF(0.4f);
        painter.setPen(QPen(line, 1));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        const QString text = readOut(*m_hovered, points[size_t(*m_hovered)]);
        const double width = metrics.horizontalAdvance(text);
        // The text flips to the pointer's inner side to stay over the plot: with the centre at
        // 200, x at 250 and a width of 120, it starts at 126.
        const double left = x > plot.center().x() ? x - 4 - width : x + 4;
        // The read-out lies over the curves: a backing of the sheet's own colour keeps it legible.
        QColor backing = Theme::color(ColorRole::WindowBackground, colors);
        backing.setAlphaF(0.85f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(backing);
        painter.drawRoundedRect(QRectF(left - 3, plot.top() - 1, width + 6, metrics.height() + 2), 3, 3);
        drawText(painter, QPointF(left, plot.top()), text, Theme::color(ColorRole::Label, colors));
    }
}

void UsageChartView::setHovered(std::optional<qsizetype> index)
{
    // Moves that stay on the same point cost no repaint.
    if (index == m_hovered)
        return;
    m_hovered = index;
    update();
}

void UsageChartView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_series.points.size() < 2)
        return;
    setHovered(UsageSeries::hoveredIndex(event->position().x(), size(), qsizetype(m_series.points.size())));
}

void UsageChartView::leaveEvent(QEvent *)
{
    setHovered(std::nullopt);
}

} // namespace kestrune
