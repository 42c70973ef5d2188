/*
 * Checks the colours of sidebar rows: the activity badge by painting it into a small image and
 * sampling pixels, the label colours by asking for them directly. Expected values come from the
 * light and dark palettes of the theme, so a change of theme colours does not break the tests.
 */
#include "app/sidebar_cells.h"

#include "app/theme.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrune {
namespace {

using State = SessionActivity::State;

// Antialiased edges blend a little; the colour must still be the one meant.
bool near(const QColor &left, const QColor &right)
{
    // Each channel may differ by up to 24: 255 against 231 passes, 230 does not. Alpha counts as
    // well, so opaque black does not pass for transparent.
    return std::abs(left.red() - right.red()) <= 24 && std::abs(left.green() - right.green()) <= 24
        && std::abs(left.blue() - right.blue()) <= 24 && std::abs(left.alpha() - right.alpha()) <= 24;
}

TEST(SidebarCells, BadgeIsAHollowRingWhileWaitingAndASolidDotOtherwise)
{
    struct Case {
        const char *name;
        std::optional<State> state;
        QColor centre;
        QColor rim; // on the oval's top edge: the ring's colour, or the dot's just inside its halo
        int rimY;
    };
    const QPalette palette = Theme::lightPalette();
    const QColor window = palette.color(QPalette::Window);
    const Case cases[] = {
        {"not live", std::nullopt, Qt::transparent, Qt::transparent, 1},
        {"waiting for input", State::Waiting, window, stateColor(State::Waiting), 1},
        {"working", State::Working, stateColor(State::Working), stateColor(State::Working), 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts fully transparent, so a session that is not live must leave both sampled pixels
        // untouched.
        QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is read.
            QPainter painter(&image);
            paintActivityBadge(painter, QRectF(0, 0, 20, 20), c.state, palette);
        }
        EXPECT_TRUE(near(image.pixelColor(10, 10), c.centre)) << image.pixelColor(10, 10).name(QColor::HexArgb).toStdString();
        EXPECT_TRUE(near(image.pixelColor(10, c.rimY), c.rim))
            << image.pixelColor(10, c.rimY).name(QColor::HexArgb).toStdString();
    }
}

TEST(SidebarCells, OnlyASelectedRowOfTheFocusedListTurnsItsLabelsWhite)
{
    const QPalette palette = Theme::darkPalette();
    const auto emphasized = SidebarRowColors::forRow(true, true, palette);
    EXPECT_EQ(emphasized.primary, palette.color(QPalette::Active, QPalette::HighlightedText));
    EXPECT_NEAR(emphasized.secondary.alphaF(), 0.85, 0.005);
    // rgb() leaves out the alpha, so this compares the hue alone: the secondary label is the
    // primary colour at 85 percent opacity.
    EXPECT_EQ(emphasized.secondary.rgb(), emphasized.primary.rgb());
    // Without the list's focus, a selected row gets the same label colours as any other.
    for (const bool selected : {true, false}) {
        const auto plain = SidebarRowColors::forRow(selected, false, palette);
        EXPECT_EQ(plain.primary, Theme::color(ColorRole::Label, palette));
        EXPECT_EQ(plain.secondary, Theme::color(ColorRole::SecondaryLabel, palette));
    }
}

} // namespace
} // namespace kestrune
