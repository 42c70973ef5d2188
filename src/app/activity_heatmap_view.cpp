/*
 * Paints the heatmap and tracks the day under the pointer. The width decides how many weeks fit,
 * and that count with today's date decides the first day; painting, the footer and hit testing all
 * derive the grid from these same two values, so they agree after a resize or past midnight. The
 * pointer changes only the hovered day, which the next paint turns into an outline and a different
 * footer.
 */
#include "app/activity_heatmap_view.h"

#include "app/stats_style.h"
#include "app/theme.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

namespace kestrune {

namespace {

using namespace ChartGeometry;

const QFont &heatmapFont()
{
    return StatsStyle::font(10);
}

// Takes the top left corner, while QPainter places text by its baseline, hence the added ascent.
// The painter's font must be set before, and its pen stays changed afterwards.
void drawText(QPainter &painter, QPointF topLeft, const QString &text, const QColor &color)
{
    painter.setPen(color);
    painter.drawText(QPointF(topLeft.x(), topLeft.y() + QFontMetricsF(painter.font()).ascent()), text);
}

} // namespace

ActivityHeatmapView::ActivityHeatmapView(QWidget *parent) : QWidget(parent)
{
    // Without tracking, move events would arrive only while a button is held.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ActivityHeatmapView::sizeHint() const
{
    // Asks for 53 weeks, but the minimum width is 0, so a narrow layout shows fewer weeks instead
    // of being forced wide.
    return QSize(Heatmap::kLeft + Heatmap::kPitch * 53, int(Heatmap::kHeight));
}

QSize ActivityHeatmapView::minimumSizeHint() const
{
    return QSize(0, int(Heatmap::kHeight));
}

int ActivityHeatmapView::weekCount() const
{
    return Heatmap::weekCount(width());
}

QDate ActivityHeatmapView::firstDay() const
{
    return Heatmap::firstDay(QDate::currentDate(), weekCount(), QLocale().firstDayOfWeek());
}

QString ActivityHeatmapView::footerText() const
{
    if (m_hovered)
        return Heatmap::hoverText(*m_hovered, m_days);
    return Heatmap::footer(m_days, firstDay(), weekCount());
}

void ActivityHeatmapView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(heatmapFont());
    const QPalette &colors = palette();
    const QColor secondary = Theme::color(ColorRole::SecondaryLabel, colors);
    const QColor label = Theme::color(ColorRole::Label, colors);
    const QLocale locale;
    const QDate today = QDate::currentDate();
    const int weeks = weekCount();
    const QDate first = firstDay();

    int labelledMonth = 0;
    for (int column = 0; column < weeks; ++column) {
        for (int row = 0; row < 7; ++row) {
            const QDate day = Heatmap::dayAt(first, column, row);
            if (!day.isValid() || day > today)
                continue;
            // A day missing from the map counts as zero messages; the lookup adds nothing to the
            // map.
            const auto found = m_days.find(day);
            const int level = Heatmap::level(found == m_days.end() ? 0 : found->second.messages, m_levels);
            const QRectF square = Heatmap::square(column, row);
            // Pen and brush are set anew for each square, because the hover outline and the month
            // label change them.
            painter.setPen(Qt::NoPen);
            painter.setBrush(StatsStyle::heatLevel(level, colors));
            painter.drawRoundedRect(square, 2, 2);
            if (m_hovered == day) {
                painter.setBrush(Qt::NoBrush);
                painter.setPen(QPen(label, 1.5));
                painter.drawRoundedRect(square.adjusted(-1, -1, 1, 1), 3, 3);
            }
            // A month is named over the first column that begins in its first week.
            if (row == 0 && day.month() != labelledMonth && day.day() <= 7) {
                drawText(painter, QPointF(square.left(), 1), locale.monthName(day.month(), QLocale::ShortFormat),
                         secondary);
                labelledMonth = day.month();
            }
        }
    }

    // Rows 1, 3 and 5 are the first weekday plus 1, 3 and 5.
    const int firstWeekday = int(locale.firstDayOfWeek());
    for (const int row : {1, 3, 5}) {
        // Qt numbers weekdays 1 (Monday) to 7 (Sunday), so the sum wraps from 0 and is shifted
        // back. With Sunday first, row 1 gives (7 - 1 + 1) % 7 + 1 = 1, Monday; with Monday first
        // it gives 2, Tuesday.
        const int weekday = (firstWeekday - 1 + row) % 7 + 1;
        drawText(painter, QPointF(0, Heatmap::kTop + Heatmap::kPitch * row - 1),
                 locale.dayName(weekday, QLocale::ShortFormat), secondary);
    }

    drawText(painter, QPointF(Heatmap::kLeft, Heatmap::kFooterY), footerText(), m_hovered ? label : secondary);

    const QFontMetricsF metrics(heatmapFont());
    const QString more = QStringLiteral("More");
    double x = width() - 4 - metrics.horizontalAdvance(more);
    drawText(painter, QPointF(x, Heatmap::kFooterY), more, secondary);
    painter.setPen(Qt::NoPen);
    // The legend is laid out from the right edge leftwards, so the levels run down from 4 and
    // level 0 ends up beside "Less". A step of 14 leaves 3 between squares 11 wide.
    for (int level = 4; level >= 0; --level) {
        x -= 14;
        painter.setBrush(StatsStyle::heatLevel(level, colors));
        painter.drawRoundedRect(QRectF(x, Heatmap::kFooterY + 1, 11, 11), 2, 2);
    }
    const QString less = QStringLiteral("Less");
    drawText(painter, QPointF(x - 3 - metrics.horizontalAdvance(less), Heatmap::kFooterY), less, secondary);
}

void ActivityHeatmapView::setHovered(std::optional<QDate> day)
{
    // Moves within one square change nothing, so they cost no repaint.
    if (day == m_hovered)
        return;
    m_hovered = day;
    update();
}

void ActivityHeatmapView::mouseMoveEvent(QMouseEvent *event)
{
    setHovered(Heatmap::dayAt(event->position(), firstDay(), weekCount(), QDate::currentDate()));
}

void ActivityHeatmapView::leaveEvent(QEvent *)
{
    setHovered(std::nullopt);
}

} // namespace kestrune
