#pragma once

#include "render/text_color.h"

#include <QTextLayout>
#include <QWidget>

namespace kestrune {

// A label whose text wraps at word boundaries to at most a number of lines, the last one cut with "…"
// when more would follow; its height follows its width. Its text can be selected with the mouse (a
// double click takes a word) and copied; what is selected and copied is the text as shown. Colours are
// roles, resolved when painting. Thread: main only.
class ClampedLabel final : public QWidget {
    Q_OBJECT
public:
    explicit ClampedLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    [[nodiscard]] const QString &text() const { return m_text; }
    // 0: as many lines as the text needs.
    void setMaximumLines(int lines);
    void setColorRole(ColorRole role);
    void setAlignment(Qt::Alignment alignment);
    void setSelectable(bool selectable);

    // The text as shown at the current width: all of it, or the lines that fit ending in "…".
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] bool isClamped() const { return m_clamped; }
    [[nodiscard]] QString selectedText() const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

public slots:
    void copy() const;
    void selectAll();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct Laid {
        QString shown;
        int height = 0;
        bool clamped = false;
    };
    [[nodiscard]] Laid lay(QTextLayout &layout, int width) const;
    void relayout();
    [[nodiscard]] int positionAt(QPointF point) const;

    QString m_text;
    int m_maximumLines = 0;
    ColorRole m_role = ColorRole::Label;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    bool m_selectable = false;
    QTextLayout m_layout;
    int m_layoutWidth = -1;
    bool m_clamped = false;
    int m_anchor = 0;
    int m_position = 0;
};

} // namespace kestrune
