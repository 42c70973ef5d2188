#pragma once

#include "stats/chart_geometry.h"
#include "stats/session_stats.h"

#include <QDate>
#include <QWidget>

#include <map>
#include <optional>

namespace kestrune {

// A project's messages per day over the last weeks: a square per day, a column per week with the current
// week on the right, coloured on five levels by the project's own distribution of daily counts, with month
// and weekday labels, a footer (the shown weeks' total, or the figures of the day under the pointer) and a
// legend. Thread: main only.
class ActivityHeatmapView final : public QWidget {
    Q_OBJECT
public:
    explicit ActivityHeatmapView(QWidget *parent = nullptr);

    // Assigning does not repaint: the owner calls update().
    void setDays(std::map<QDate, DayStats> days) { m_days = std::move(days); }
    void setLevels(ChartGeometry::Heatmap::Levels levels) { m_levels = levels; }
    [[nodiscard]] const std::map<QDate, DayStats> &days() const { return m_days; }
    [[nodiscard]] ChartGeometry::Heatmap::Levels levels() const { return m_levels; }
    [[nodiscard]] std::optional<QDate> hovered() const { return m_hovered; }

    [[nodiscard]] int weekCount() const;
    [[nodiscard]] QDate firstDay() const;
    // The footer as it reads now.
    [[nodiscard]] QString footerText() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovered(std::optional<QDate> day);

    std::map<QDate, DayStats> m_days;
    ChartGeometry::Heatmap::Levels m_levels{1, 2, 3};
    std::optional<QDate> m_hovered;
};

} // namespace kestrune
