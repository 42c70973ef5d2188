#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <optional>

namespace kestrune {

// The borderless 28 × 22 button of the title row: a symbol in the secondary label colour (or a tint), a
// faint rounded background under the pointer and a darker one while pressed; nothing when disabled.
// Thread: main only.
class HoverButton final : public QAbstractButton {
    Q_OBJECT
public:
    HoverButton(QString symbol, const QString &description, QWidget *parent = nullptr);

    [[nodiscard]] bool isInside() const { return m_inside; }
    // The symbol's colour; none: the secondary label colour of the current palette.
    void setTint(std::optional<QColor> tint);
    // The symbol's size in points (15 unless set), drawn centred in whatever size the button is given.
    void setSymbolSize(int size);

    [[nodiscard]] QSize sizeHint() const override { return {28, 22}; }
    // The background's opacity for the state: 0.14 pressed, 0.07 under the pointer, none otherwise.
    [[nodiscard]] static qreal backgroundAlpha(bool enabled, bool pressed, bool inside);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    std::optional<QColor> m_tint;
    int m_symbolSize = 15;
    bool m_inside = false;
};

} // namespace kestrune
