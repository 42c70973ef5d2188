#pragma once

#include "stats/usage_series.h"

#include <QWidget>

#include <optional>

namespace kestrune {

// A chat's context size and running cost, response by response: a filled context curve, the cost so far,
// dashed markers where the conversation was compacted, and a read-out of the response under the pointer.
// It draws only the series it is given. Thread: main only.
class UsageChartView final : public QWidget {
    Q_OBJECT
public:
    explicit UsageChartView(QWidget *parent = nullptr);

    // Assigning neither repaints nor clears the hovered point: the owner calls update().
    void setSeries(UsageSeries series) { m_series = std::move(series); }
    [[nodiscard]] const UsageSeries &series() const { return m_series; }
    [[nodiscard]] std::optional<qsizetype> hovered() const { return m_hovered; }
    // "#12 · 14:05 · context 45.2K · $1.23 so far (+$0.045)"
    [[nodiscard]] static QString readOut(qsizetype index, const UsagePoint &point);

    static inline const QString kEmptyText = QStringLiteral("No token usage in this chat's log");

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovered(std::optional<qsizetype> index);

    UsageSeries m_series;
    std::optional<qsizetype> m_hovered;
};

} // namespace kestrune
