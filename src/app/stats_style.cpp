/*
 * Colour lookups pick a light and dark pair by index, then let the palette decide between the two;
 * the shares outside the series take a theme colour instead. Fonts come from a cache that fills on
 * demand.
 */
#include "app/stats_style.h"

#include "app/theme.h"

#include <QApplication>
#include <QHash>

#include <algorithm>
#include <iterator>

namespace kestrune::StatsStyle {

namespace {

struct Pair {
    std::uint32_t light;
    std::uint32_t dark;
};

constexpr Pair kHeatLevels[] = {
    {0xEBEDF0, 0x2A2D33}, {0x9BE9A8, 0x0E4429}, {0x40C463, 0x006D32}, {0x30A14E, 0x26A641}, {0x216E39, 0x39D353},
};

constexpr Pair kChart[] = {
    {0x257DE0, 0x338CED}, {0xF47230, 0xE76624}, {0x00B894, 0x00A888}, {0xF2A600, 0xD28E05}, {0xEE7FAC, 0xE24D8B},
};
// The clamp in chart() relies on this count, so the table and the header's constant must change
// together.
static_assert(std::size(kChart) == kChartColorCount);

} // namespace

// Takes dark before light, the reverse of the order in Pair.
QColor dynamicColor(std::uint32_t dark, std::uint32_t light, const QPalette &palette)
{
    return QColor::fromRgb(Theme::isDark(palette) ? dark : light);
}

QColor heatLevel(int level, const QPalette &palette)
{
    // Out-of-range levels take the nearest end: 7 reads entry 4, and -1 reads entry 0.
    const Pair &pair = kHeatLevels[std::clamp(level, 0, int(std::size(kHeatLevels)) - 1)];
    return dynamicColor(pair.dark, pair.light, palette);
}

QColor chart(int index, const QPalette &palette)
{
    const Pair &pair = kChart[std::clamp(index, 0, kChartColorCount - 1)];
    return dynamicColor(pair.dark, pair.light, palette);
}

QColor other(const QPalette &palette)
{
    return Theme::color(ColorRole::TertiaryLabel, palette);
}

const QFont &font(int pixels, QFont::Weight weight)
{
    static QHash<int, QFont> fonts;
    // Size and weight share one number: 20 pixels at weight 600 gives 20600.
    const int key = pixels * 1000 + int(weight);
    auto found = fonts.find(key);
    if (found == fonts.end()) {
        QFont made = QApplication::font();
        made.setPixelSize(pixels);
        made.setWeight(weight);
        found = fonts.insert(key, made);
    }
    return *found;
}

} // namespace kestrune::StatsStyle
