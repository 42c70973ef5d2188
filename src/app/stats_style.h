#pragma once

#include <QColor>
#include <QFont>

#include <cstdint>

class QPalette;

namespace kestrune {

// The colours and fonts of the statistics views. Each colour is a light and a dark value chosen by the
// palette it is painted with, so that a switch of appearance repaints them right. Thread: main only.
namespace StatsStyle {

// The dark value against a dark palette, else the light one (0xRRGGBB each).
[[nodiscard]] QColor dynamicColor(std::uint32_t dark, std::uint32_t light, const QPalette &palette);
// The five activity levels of the heat map, 0 (none) to 4.
[[nodiscard]] QColor heatLevel(int level, const QPalette &palette);
inline constexpr int kChartColorCount = 5;
// The series colours of the charts and bars, 0 to 4.
[[nodiscard]] QColor chart(int index, const QPalette &palette);
// The colour of an "Other" share.
[[nodiscard]] QColor other(const QPalette &palette);

// The application's font at a pixel size and weight, made once per size and weight.
[[nodiscard]] const QFont &font(int pixels, QFont::Weight weight = QFont::Normal);

} // namespace StatsStyle
} // namespace kestrune
