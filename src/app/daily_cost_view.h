#pragma once

#include "stats/session_stats.h"

#include <QDate>
#include <QWidget>

#include <map>
#include <optional>

namespace kestrune {

// A bar per day of the money spent over the last 60 days, with its scale, three date labels and a read-out
// of the day under the pointer. Thread: main only.
class DailyCostView final : public QWidget {
    Q_OBJECT
public:
    explicit DailyCostView(QWidget *parent = nullptr);

    // Assigning does not repaint: the owner calls update().
    void setDays(std::map<QDate, DayStats> days) { m_days = std::move(days); }
    [[nodiscard]] std::optional<int> hovered() const { return m_hovered; }

    [[nodiscard]] QSize sizeHint() const override { return QSize(600, 130); }
    [[nodiscard]] QSize minimumSizeHint() const override { return QSize(0, 130); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovered(std::optional<int> index);

    std::map<QDate, DayStats> m_days;
    std::optional<int> m_hovered;
};

} // namespace kestrune
