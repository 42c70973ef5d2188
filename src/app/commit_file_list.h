#pragma once

#include "links/commit_presentation.h"

#include <QAbstractListModel>
#include <QListView>

#include <vector>

namespace kestrune {

// The changed files of the commit shown, one row each: a status badge, the file's name with its folder
// dimmed beside it, and its added and removed line counts (or "binary") at the right end, which never
// shrink; the name is cut in the middle instead. The tool tip gives the whole path, "old → new" for a
// rename. A file is chosen with a left click or the arrow keys. Thread: main only.
class CommitFileList final : public QListView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 22;
    static constexpr int kBadgeSize = 16;

    explicit CommitFileList(QWidget *parent = nullptr);

    // Replaces the rows; none selected.
    void setFiles(const std::vector<CommitDiff::File> &files);
    [[nodiscard]] qsizetype fileCount() const { return qsizetype(m_rows.size()); }
    [[nodiscard]] const CommitPresentation::FileRow &fileRow(qsizetype row) const { return m_rows[std::size_t(row)]; }
    // The selected row, or -1.
    [[nodiscard]] int selectedRow() const;
    void selectRow(int row);
    // Whether the selection is drawn in the accent colour (the list has the focus in the active window).
    [[nodiscard]] bool isEmphasized() const;

    // Told the selected row (or -1) whenever the selection changes.
    std::function<void(int)> onSelectionChanged;

private:
    class Model;
    class Delegate;

    std::vector<CommitPresentation::FileRow> m_rows;
    Model *m_model;
};

// The status badge of a file: a rounded square in the tint with the white status letter.
void paintStatusBadge(QPainter &painter, const QRectF &rect, QChar letter, const QColor &tint);

} // namespace kestrune
