#pragma once

#include "render/text_color.h"

#include <QWidget>

namespace kestrune {

// One line of text that gives up width gracefully: shortened with an ellipsis (at the end or in the middle)
// when its space is narrower than the text, in a colour role resolved at paint time. Thread: main only.
class ElidedLabel final : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    ElidedLabel(const QString &text, Qt::TextElideMode mode, QWidget *parent = nullptr);

    void setText(const QString &text);
    [[nodiscard]] const QString &text() const { return m_text; }
    void setElideMode(Qt::TextElideMode mode);
    void setColorRole(ColorRole role);
    // The text as drawn in the current width.
    [[nodiscard]] QString shownText() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    Qt::TextElideMode m_mode = Qt::ElideRight;
    ColorRole m_role = ColorRole::Label;
};

} // namespace kestrune
