#include "stats/chart_geometry.h"

#include "model/display_dates.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace kestrune::ChartGeometry {

namespace {

const DateFormatter &abbreviatedDate()
{
    static const DateFormatter formatter = DateFormatter::styled(DateFormatter::Style::Medium, DateFormatter::Style::None);
    return formatter;
}

// Noon of a local calendar day: a moment of that day whatever the daylight-saving rules do at midnight.
Date middayOf(QDate day)
{
    return Date::fromDateTime(QDateTime(day, QTime(12, 0), Qt::LocalTime));
}

// Points into the caller's map, or is null for a day without an entry; it is valid only as long as
// that entry is.
const DayStats *statsOf(const std::map<QDate, DayStats> &days, QDate day)
{
    const auto found = days.find(day);
    return found == days.end() ? nullptr : &found->second;
}

} // namespace

namespace Heatmap {

// Splits the active days at their quartiles; days without messages are left out, or a mostly idle
// year would pull every threshold down to zero. For the counts 1 to 8 the sorted indexes 2, 4 and
// 6 give the thresholds 3, 5 and 7.
Levels levelThresholds(std::span<const qint64> counts)
{
    std::vector<qint64> positive;
    for (const qint64 count : counts) {
        if (count > 0)
            positive.push_back(count);
    }
    // With no active day there is nothing to rank, but the thresholds must still rise.
    if (positive.empty())
        return {1, 2, 3};
    std::sort(positive.begin(), positive.end());
    const size_t n = positive.size();
    const auto at = [&](double fraction) { return positive[std::min(n - 1, size_t(std::floor(double(n) * fraction)))]; };
    return {at(0.25), at(0.5), at(0.75)};
}

// Gives 0 for an idle day and 1 to 4 otherwise. A count equal to a threshold stays below it: with
// 3, 5 and 7, three messages are level 1, four are level 2 and eight are level 4.
int level(qint64 messages, const Levels &levels)
{
    if (messages < 1)
        return 0;
    return 1 + int(std::count_if(levels.begin(), levels.end(), [&](qint64 threshold) { return threshold < messages; }));
}

int weekCount(double width)
{
    // Truncated towards zero, then held between 4 and 53 columns.
    const auto columns = qint64((width - kLeft) / kPitch);
    return int(std::clamp<qint64>(columns, 4, 53));
}

QDate firstDay(QDate today, int weekCount, Qt::DayOfWeek firstDayOfWeek)
{
    // Adding 7 keeps the remainder from going negative: on a Wednesday (3) with weeks starting on
    // Sunday (7), 3 - 7 + 7 gives 3 days into the week. Today thus always falls in the last
    // column.
    const int intoWeek = (today.dayOfWeek() - int(firstDayOfWeek) + 7) % 7;
    return today.addDays(-intoWeek).addDays(-7 * qint64(weekCount - 1));
}

QDate dayAt(QDate firstDay, int column, int row)
{
    return firstDay.addDays(7 * qint64(column) + row);
}

QRectF square(int column, int row)
{
    return QRectF(kLeft + kPitch * column, kTop + kPitch * row, kSquare, kSquare);
}

std::optional<QDate> dayAt(QPointF point, QDate firstDay, int weekCount, QDate today)
{
    if (point.x() < kLeft || point.y() < kTop)
        return std::nullopt;
    // Divided by the pitch rather than the square's size, so a point in the gap after a square
    // still counts for that square.
    const int column = int(std::floor((point.x() - kLeft) / kPitch));
    const int row = int(std::floor((point.y() - kTop) / kPitch));
    if (column >= weekCount || row >= 7)
        return std::nullopt;
    const QDate day = dayAt(firstDay, column, row);
    // The last column runs to the end of the week and may hold days still to come.
    if (!day.isValid() || day > today)
        return std::nullopt;
    return day;
}

QString footer(const std::map<QDate, DayStats> &days, QDate firstDay, int weekCount)
{
    qint64 messages = 0;
    // The map is ordered by day, so the sum can start at the first day shown. weekCount affects
    // only the wording below.
    for (auto it = days.lower_bound(firstDay); it != days.end(); ++it)
        messages += it->second.messages;
    return QString::number(messages)
        + (weekCount == 53 ? QStringLiteral(" messages in the last year")
                           : QStringLiteral(" messages in the last ") + QString::number(weekCount) + QStringLiteral(" weeks"));
}

QString hoverText(QDate day, const std::map<QDate, DayStats> &days)
{
    const QString date = abbreviatedDate().string(middayOf(day));
    const DayStats *stats = statsOf(days, day);
    // A day that has an entry but no messages reads the same as a day without one.
    if (!stats || stats->messages == 0)
        return date + QStringLiteral(" · no activity");
    return date + QStringLiteral(" · ") + QString::number(stats->messages) + QStringLiteral(" messages · ")
        + QString::number(stats->prompts) + QStringLiteral(" prompts · ") + QString::number(stats->sessions)
        + QStringLiteral(" sessions · ") + dollars(stats->cost);
}

} // namespace Heatmap

namespace DailyCost {

std::vector<QDate> window(QDate today)
{
    std::vector<QDate> days;
    days.reserve(kWindowDays);
    for (int i = 0; i < kWindowDays; ++i) {
        // Runs from the oldest day to today, which comes last, at i = kWindowDays - 1.
        const QDate day = today.addDays(i - (kWindowDays - 1));
        if (day.isValid())
            days.push_back(day);
    }
    return days;
}

QRectF plotRect(QSizeF bounds)
{
    // Leaves 18 above the plot and 16 below it: a height of 100 gives a plot from 18 to 84.
    return QRectF(0, 18, bounds.width(), bounds.height() - 34);
}

double scale(std::span<const double> costs)
{
    double largest = 0;
    for (const double cost : costs)
        largest = std::max(largest, cost);
    // The lower bound keeps bar() from dividing by zero when no day cost anything.
    return std::max(0.01, largest);
}

// With a width of 300 and 30 slots, each slot is 10 wide, and the bar at index 2 starts at 21 and
// is 8 wide. The minimum height of 2 keeps a tiny cost visible beside a large one, while a cost of
// zero gets no bar.
std::optional<QRectF> bar(int index, double cost, double scale, QSizeF bounds, int slotCount)
{
    if (cost <= 0 || slotCount <= 0)
        return std::nullopt;
    const QRectF plot = plotRect(bounds);
    const double slot = plot.width() / slotCount;
    const double width = std::max(1.0, slot - 2);
    const double height = std::max(2.0, plot.height() * cost / scale);
    return QRectF(plot.left() + index * slot + 1, plot.bottom() - height, width, height);
}

std::optional<int> hoveredIndex(double x, double width)
{
    if (width <= 0)
        return std::nullopt;
    // Slots are counted by kWindowDays, so this matches bar() when that is also its slotCount. The
    // range is checked as a double, before a far-off x could overflow the int.
    const double index = std::trunc(x / (width / kWindowDays));
    if (index < 0 || index >= kWindowDays)
        return std::nullopt;
    return int(index);
}

double labelLeft(int index, double labelWidth, double width, int slotCount)
{
    const double slot = slotCount > 0 ? width / slotCount : 0;
    const double centred = (index + 0.5) * slot - labelWidth / 2;
    // Holds the label inside the chart: at a width of 300 with 30 slots, a label 60 wide lands at
    // 0 for index 0 and at 240 for index 29. The right edge is applied last and wins when the
    // label is wider than the chart.
    return std::min(std::max(centred, 0.0), width - labelWidth);
}

QString hoverText(QDate day, const std::map<QDate, DayStats> &days)
{
    const DayStats *stats = statsOf(days, day);
    // A day without an entry shows zero cost and zero messages.
    return abbreviatedDate().string(middayOf(day))
        + QString::asprintf(" · $%.2f · %lld messages", stats ? stats->cost : 0.0, stats ? stats->messages : 0LL);
}

} // namespace DailyCost

namespace ModelShare {

std::vector<Segment> segments(const QHash<QString, qint64> &models)
{
    std::vector<std::pair<QString, qint64>> pairs(models.keyValueBegin(), models.keyValueEnd());
    std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) {
        // Equal counts are ordered by name, because a QHash has no stable order and the segments
        // could otherwise swap places between runs.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    // Once there are too many models, one place is given up for the collected rest, so one model
    // over the limit already merges two.
    const size_t named = pairs.size() > size_t(kNamedColours) ? size_t(kNamedColours - 1) : pairs.size();
    std::vector<Segment> result;
    for (size_t i = 0; i < named; ++i)
        result.push_back({pairs[i].first, pairs[i].second, int(i)});
    qint64 rest = 0;
    for (size_t i = named; i < pairs.size(); ++i)
        rest += pairs[i].second;
    // The index -1 marks the segment as having no named colour of its own.
    if (rest > 0)
        result.push_back({QStringLiteral("Other"), rest, -1});
    return result;
}

qint64 sharePercent(qint64 count, qint64 total)
{
    // Each share is rounded by itself, so three equal ones show 33 each and add up to 99.
    return total > 0 ? std::llround(double(count) / double(total) * 100.0) : 0;
}

std::vector<std::pair<double, double>> bar(std::span<const Segment> segments, double width)
{
    qint64 total = 0;
    for (const auto &segment : segments)
        total += segment.count;
    std::vector<std::pair<double, double>> result;
    // This also covers an empty list, for which size() - 1 below would wrap around.
    if (total < 1)
        return result;
    // The gaps of 2 come off before the width is shared out: counts 3 and 1 in a width of 102 give
    // lengths 75 and 25, starting at 0 and 77.
    const double available = width - double(segments.size() - 1) * 2;
    double x = 0;
    for (const auto &segment : segments) {
        const double length = std::max(2.0, double(segment.count) / double(total) * available);
        result.emplace_back(x, length);
        x += length + 2;
    }
    return result;
}

std::vector<QPointF> legend(std::span<const double> labelWidths, double lineHeight, double width)
{
    std::vector<QPointF> result;
    double x = 0;
    double y = 20;
    for (const double labelWidth : labelWidths) {
        // Testing x > 0 keeps a label wider than the whole legend on the line it starts, instead
        // of leaving an empty line above it.
        if (x > 0 && x + labelWidth + 14 > width) {
            y += lineHeight + 2;
            x = 0;
        }
        result.emplace_back(x, y);
        x += labelWidth + 12 + 14;
    }
    return result;
}

} // namespace ModelShare

namespace RankedBars {

double nameColumn(double width)
{
    return std::min(0.45 * width, 200.0);
}

double longestBar(double width)
{
    // A width of 400 gives 180 to the name and leaves 160 for the bar; the minimum of 10 holds in
    // very narrow views.
    return std::max(width - nameColumn(width) - 44 - 16, 10.0);
}

double barLength(qint64 count, qint64 largest, double width)
{
    if (largest <= 0)
        return 3;
    // Converted to double before multiplying, so large counts cannot overflow. Small counts, and
    // zero, still get a length of 3.
    return std::max(double(count) * longestBar(width) / double(largest), 3.0);
}

// Returns how many items lie past maxRows and the sum of their counts. Items are taken in the
// order given, so the caller's sorting decides which are left over.
std::pair<qsizetype, qint64> overflow(std::span<const RankedItem> items, int maxRows)
{
    if (qsizetype(items.size()) <= maxRows)
        return {0, 0};
    qint64 total = 0;
    for (size_t i = size_t(maxRows); i < items.size(); ++i)
        total += items[i].count;
    return {qsizetype(items.size()) - maxRows, total};
}

QString overflowText(std::span<const RankedItem> items, int maxRows)
{
    const auto [beyond, total] = overflow(items, maxRows);
    if (total <= 0)
        return QString();
    return QString::number(beyond) + QStringLiteral(" more · ") + QString::number(total)
        + (total == 1 ? QStringLiteral(" use") : QStringLiteral(" uses"));
}

double intrinsicHeight(std::span<const RankedItem> items, int maxRows)
{
    const qsizetype shown = std::min<qsizetype>(qsizetype(items.size()), maxRows);
    // Uses the same test as overflowText, so a line is reserved exactly when there is text for it.
    const qsizetype lines = shown + (overflow(items, maxRows).second > 0 ? 1 : 0);
    // An empty list still takes the height of one line.
    return kLineHeight * double(std::max<qsizetype>(1, lines));
}

} // namespace RankedBars

} // namespace kestrune::ChartGeometry
