#pragma once

#include "chat/tool_header_metrics.h"
#include "model/tool_grouping.h"

#include <QAbstractButton>

#include <optional>

namespace kestrune {

class MessageTextView;

// The header of a chat row that folds as a whole (background-task notification, thinking, notice): a
// rounded capsule with the fold chevron (a bell for task events), the header text on at most two lines and
// the error count, a duration badge right of it, and under a collapsed header one line of the command. A
// click anywhere on it toggles the row, unless it is not foldable. Texts and line counts come from
// ToolHeaderMetrics, which the row heights use too. Owned by its bubble cell. Thread: main only.
class ToolHeaderButton final : public QAbstractButton {
public:
    explicit ToolHeaderButton(QWidget *parent = nullptr);
    ~ToolHeaderButton() override;

    // The state the owning cell sets before refresh().
    ToolGrouping::Header header;
    std::optional<QString> command;
    bool failedEvent = false;
    bool isEvent = false;
    bool expanded = false;

    [[nodiscard]] bool isFoldable() const { return m_foldable; }
    void setFoldable(bool foldable);

    // Shows the texts of the current state.
    void refresh();
    // Lays the header out for a header width and returns its label's line count (1 or 2); a complete header
    // becomes foldable only when its text needs more than two lines there.
    int layoutForWidth(qreal width);
    // The header's height for a line count: the capsule, plus the command line while collapsed.
    [[nodiscard]] qreal heightFor(int lines) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void placeChildren();

    MessageTextView *m_label;
    MessageTextView *m_errors;
    MessageTextView *m_badge;
    ToolHeaderMetrics::Widths m_widths;
    qreal m_labelWidth = 0; // the wider of the collapsed and expanded labels
    qreal m_headerWidth = 0;
    int m_lines = 1;
    bool m_foldable = true;
    bool m_hasBadge = false;
};

} // namespace kestrune
