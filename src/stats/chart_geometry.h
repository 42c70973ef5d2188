#pragma once

#include "stats/project_stats_summary.h"
#include "stats/session_stats.h"

#include <QDate>
#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

// The arithmetic of the statistics charts, apart from their drawing so that it can be tested as it is.
// Lengths are logical pixels, y grows downwards. Thread: any (pure functions).
namespace kestrune::ChartGeometry {

// --- Activity heat map: a column per week, a row per weekday, the current week on the right.
namespace Heatmap {
inline constexpr double kLeft = 30;   // the weekday labels
inline constexpr double kTop = 16;    // the month labels
inline constexpr double kPitch = 14;  // square and gap
inline constexpr double kSquare = 11;
inline constexpr double kFooterY = 120;
inline constexpr double kHeight = 138;

using Levels = std::array<qint64, 3>;

// The three ascending thresholds that split positive daily counts into levels 1 to 4: the counts at a
// quarter, half and three quarters of the sorted positive counts; [1, 2, 3] without any.
[[nodiscard]] Levels levelThresholds(std::span<const qint64> counts);
// 0 without messages, else 1 plus the thresholds below the count.
[[nodiscard]] int level(qint64 messages, const Levels &levels);
// Columns for a width: 4 to 53.
[[nodiscard]] int weekCount(double width);
// The day at the top of the first column: the start of the week of today, weekCount − 1 weeks back.
[[nodiscard]] QDate firstDay(QDate today, int weekCount, Qt::DayOfWeek firstDayOfWeek);
[[nodiscard]] QDate dayAt(QDate firstDay, int column, int row);
[[nodiscard]] QRectF square(int column, int row);
// The day under a point: inside the grid (a gap belongs to the square left of or above it), not after today.
[[nodiscard]] std::optional<QDate> dayAt(QPointF point, QDate firstDay, int weekCount, QDate today);
// "N messages in the last year" (53 weeks) or "... in the last W weeks": the days from firstDay on.
[[nodiscard]] QString footer(const std::map<QDate, DayStats> &days, QDate firstDay, int weekCount);
// The hovered day's line: its date, then its figures or " · no activity".
[[nodiscard]] QString hoverText(QDate day, const std::map<QDate, DayStats> &days);
} // namespace Heatmap

// --- Daily cost: a bar per day of the last 60.
namespace DailyCost {
inline constexpr int kWindowDays = 60;
inline constexpr double kHeight = 130;

// The 60 days that end today.
[[nodiscard]] std::vector<QDate> window(QDate today);
[[nodiscard]] QRectF plotRect(QSizeF bounds);
// The largest daily cost of the window, at least 0.01.
[[nodiscard]] double scale(std::span<const double> costs);
// One bar per day with a cost above 0, at least 2 high and at least 1 wide.
[[nodiscard]] std::optional<QRectF> bar(int index, double cost, double scale, QSizeF bounds, int slotCount);
// The slot under x: the view's width is split into the window's slots.
[[nodiscard]] std::optional<int> hoveredIndex(double x, double width);
// The left edge of a date label centred under its slot and kept inside the view (the left edge wins).
[[nodiscard]] double labelLeft(int index, double labelWidth, double width, int slotCount);
// "Mar 5 · $1.23 · 4 messages"
[[nodiscard]] QString hoverText(QDate day, const std::map<QDate, DayStats> &days);
} // namespace DailyCost

// --- Model share: one bar split by responses per model, and its legend.
namespace ModelShare {
inline constexpr double kHeight = 44;
inline constexpr int kNamedColours = 5;

struct Segment {
    QString name;
    qint64 count = 0;
    int colour = -1; // index into the chart colours; -1 for "Other"

    bool operator==(const Segment &) const = default;
};

// Largest first (equal counts by name); up to five by name, else four and "Other" with the rest.
[[nodiscard]] std::vector<Segment> segments(const QHash<QString, qint64> &models);
// The rounded per-cent share (halves away from zero).
[[nodiscard]] qint64 sharePercent(qint64 count, qint64 total);
// Each segment's x and width along a bar of width: proportional, at least 2, 2 apart.
[[nodiscard]] std::vector<std::pair<double, double>> bar(std::span<const Segment> segments, double width);
// The top left of each legend label's swatch, labels wrapping onto a new line when the next one would run
// past width (never before the first one of a line).
[[nodiscard]] std::vector<QPointF> legend(std::span<const double> labelWidths, double lineHeight, double width);
} // namespace ModelShare

// --- Ranked bars: a name, a bar and a count per line.
namespace RankedBars {
inline constexpr double kLineHeight = 20;

[[nodiscard]] double nameColumn(double width);
[[nodiscard]] double longestBar(double width);
[[nodiscard]] double barLength(qint64 count, qint64 largest, double width);
// The count of the items beyond maxRows and how many they are.
[[nodiscard]] std::pair<qsizetype, qint64> overflow(std::span<const RankedItem> items, int maxRows);
// "2 more · 1 use"; empty when the items beyond hold no use.
[[nodiscard]] QString overflowText(std::span<const RankedItem> items, int maxRows);
[[nodiscard]] double intrinsicHeight(std::span<const RankedItem> items, int maxRows);
} // namespace RankedBars

} // namespace kestrune::ChartGeometry
