#pragma once

#include "stats/project_stats_summary.h"

#include <QWidget>

#include <vector>

namespace kestrune {

// A short ranked list, a line per item: the name, a bar as long as its share of the first item's count, and
// the count; the items beyond maxRows summed up in one grey line; an item's detail as its line's tool tip.
// Thread: main only.
class RankedBarsView final : public QWidget {
    Q_OBJECT
public:
    using Item = RankedItem;

    explicit RankedBarsView(QWidget *parent = nullptr);

    // Repaints only when the items differ from those shown.
    void setItems(std::vector<Item> items);
    [[nodiscard]] const std::vector<Item> &items() const { return m_items; }
    void setEmptyText(QString text) { m_emptyText = std::move(text); }
    void setMaxRows(int rows) { m_maxRows = rows; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<Item> m_items;
    QString m_emptyText = QStringLiteral("None");
    int m_maxRows = 8;
};

} // namespace kestrune
