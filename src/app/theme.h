#pragma once

#include "render/text_color.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

#include <optional>

class QApplication;
class QPainter;
class QWidget;

namespace kestrune {

// The forced appearance for the environment: only while the home folder is overridden, "dark" exactly
// (case-sensitive) gives Dark, any other value Light; an absent variable forces nothing.
[[nodiscard]] std::optional<Appearance> appearanceOverride(bool homeOverridden,
                                                          const std::optional<QString> &appearanceVariable);

// The application's look: the system palette by default, Fusion with our own light or dark palette when
// an appearance is forced. Emits changed() after every palette change so custom-drawn views repaint.
// Thread: main only.
class Theme final : public QObject {
    Q_OBJECT
public:
    [[nodiscard]] static Theme &shared();

    // Forces the appearance (Fusion style and its palette) or, with none, keeps the system's.
    void apply(std::optional<Appearance> appearance);
    [[nodiscard]] std::optional<Appearance> forced() const { return m_forced; }

    // Dark when the palette's window colour is dark.
    [[nodiscard]] static bool isDark(const QPalette &palette) { return appearanceOf(palette) == Appearance::Dark; }
    // Resolved when asked, at paint time, so a switch between light and dark repaints with the right
    // values: labels, links and surfaces follow the palette itself (the system's colours when nothing is
    // forced); the other roles are the fixed colours of the palette's appearance.
    [[nodiscard]] static QColor color(ColorRole role, const QPalette &palette);
    // Against the application's palette.
    [[nodiscard]] static QColor color(ColorRole role);

    // Paints a label's text in color. A label on a view that fills itself with Base (the chat) takes that
    // background role and would paint with Text, whatever its WindowText says: the role is fixed here too.
    static void setLabelColor(QWidget &label, const QColor &color);

    // The ring a pane draws just inside its edges while it (or a widget in it) has the keyboard focus in the
    // active window: the accent colour, half strength.
    static void paintFocusRing(QPainter &painter, const QRectF &rect);

    [[nodiscard]] static QPalette lightPalette();
    [[nodiscard]] static QPalette darkPalette();

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Theme();
    std::optional<Appearance> m_forced;
};

} // namespace kestrune
