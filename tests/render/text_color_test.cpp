/*
 * Measures palette colours as they end up on screen, by flattening each translucent colour onto
 * what lies below it and taking the contrast of the results. The layers go page, code background,
 * find highlight, text, and each flattened colour is the opaque base of the next, so the order of
 * the over() calls matters. The user bubble's colour is pinned separately for both appearances.
 */
#include "render/text_color.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrune {
namespace {

// WCAG relative luminance and contrast ratio, of opaque colours.
double luminance(const QColor &color)
{
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// Putting the larger luminance on top makes the order of the arguments irrelevant: white and black
// give 1.05 / 0.05 = 21 either way, and equal colours give 1.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Only the top colour's alpha counts and the result is opaque, so the colour below has to be
// opaque already. White at alpha 0.11 over black gives 0.11 in each channel.
QColor over(const QColor &top, const QColor &below)
{
    const double alpha = top.alphaF();
    const auto mix = [&](double t, double b) { return t * alpha + b * (1 - alpha); };
    return QColor::fromRgbF(float(mix(top.redF(), below.redF())), float(mix(top.greenF(), below.greenF())),
                            float(mix(top.blueF(), below.blueF())));
}

// Every colour text can have keeps 3:1 against a find match's background, in prose and in code blocks, in
// both appearances; the dark one once drew a dim yellow that salmon strings nearly vanished on.
TEST(TextPalette, EveryTextColourReadsOnAFindMatch)
{
    const ColorRole textRoles[] = {
        ColorRole::Label,          ColorRole::Link,          ColorRole::SyntaxKeyword,  ColorRole::SyntaxString,
        ColorRole::SyntaxComment,  ColorRole::SyntaxNumber,  ColorRole::SyntaxType,     ColorRole::SyntaxFunction,
        ColorRole::SyntaxVariable, ColorRole::SyntaxConstant, ColorRole::SyntaxOperator, ColorRole::SyntaxPunctuation,
        ColorRole::SyntaxTag,      ColorRole::SyntaxAttribute,
    };
    for (const TextPalette *palette : {&TextPalette::light(), &TextPalette::dark()}) {
        const QColor page = palette->color(ColorRole::ContentBackground);
        for (const QColor &surface : {page, over(palette->color(ColorRole::CodeBackground), page)}) {
            const QColor match = over(palette->color(ColorRole::FindHighlight), surface);
            for (const ColorRole role : textRoles) {
                SCOPED_TRACE(testing::Message() << (palette == &TextPalette::dark() ? "dark" : "light") << " role "
                                                << int(role) << " on " << surface.name().toStdString());
                EXPECT_GE(contrast(over(palette->color(role), match), match), 3.0);
            }
        }
    }
}

TEST(TextPalette, UserBubbleIsANeutralGrey)
{
    EXPECT_EQ(TextPalette::light().color(ColorRole::UserBubble).rgba(), QColor(233, 233, 238).rgba());
    const QColor dark = TextPalette::dark().color(ColorRole::UserBubble);
    // rgb() leaves alpha out, so alpha is checked apart, with room for rounding in storage: 28 of
    // 255 is about 0.1098.
    EXPECT_EQ(dark.rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(dark.alphaF(), 0.11, 0.005);
}

} // namespace
} // namespace kestrune
