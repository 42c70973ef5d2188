#pragma once

#include "links/diff_text_layout.h"
#include "render/attributed_text.h"

#include <QAbstractScrollArea>
#include <QTimer>

namespace kestrune {

// Shows the diff text of one file: each row's background across the whole width, its old and new line
// numbers in the gutter beside its first line, its text broken after any character at the row's indent.
// Read-only and selectable (drag, double click for a word, triple click for a row, Select All); copying
// gives the rows' text without the numbers. Only the rows on screen are laid out and drawn. Colours are
// roles, resolved when painting. Thread: main only.
class DiffTextView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit DiffTextView(QWidget *parent = nullptr);

    // Replaces the text, drops the selection and scrolls to the top.
    void setText(AttributedText text);
    [[nodiscard]] const AttributedText &text() const { return m_layout.text(); }
    [[nodiscard]] DiffTextLayout &textLayout() { return m_layout; }

    void setSelection(qsizetype anchor, qsizetype position);
    [[nodiscard]] std::pair<qsizetype, qsizetype> selection() const;
    [[nodiscard]] QString selectedText() const;
    [[nodiscard]] int scrollOffset() const;

public slots:
    void copy() const;
    void selectAll();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void relayout();
    void updateScrollBar();
    [[nodiscard]] qsizetype positionAt(QPointF viewportPoint);
    void dragTo(QPointF viewportPoint);
    void paintGutter(QPainter &painter, const DiffGutter &gutter, const QTextLayout &lines, qreal top,
                     const QColor &color) const;

    DiffTextLayout m_layout;
    qsizetype m_anchor = 0;
    qsizetype m_position = 0;
    bool m_selecting = false;
    // Word, then row, selection on repeated clicks within the double-click interval.
    int m_clickCount = 0;
    QTimer m_clickTimer;
    QTimer m_autoScroll;
    QPointF m_lastDragPoint;
};

} // namespace kestrune
