#pragma once

#include "render/attributed_text.h"
#include "store/commit_diff.h"

#include <QFont>

namespace kestrune {

// One changed file of a commit as the text the commit inspector shows: a note for a rename, a binary file
// or a file without changes, then one paragraph per patch line. Added, removed and hunk lines carry their
// row background ("kestrune.diff.fill"), and numbered lines their gutter ("kestrune.diff.gutter"); the
// numbers are drawn by the view, never part of the text. Thread: any (pure; the fonts are made once).
namespace DiffText {

// Lengths of a row, left to right: gutter margin, old numbers, gap, new numbers, gap, text.
inline constexpr qreal kGutterMargin = 4;
inline constexpr qreal kColumnGap = 6;
inline constexpr qreal kTextGap = 8;
// The indent of the notes above the lines.
inline constexpr qreal kNoteIndent = 6;

// The diff's code: JetBrains Mono, 11 px, regular, unshaped (no ligatures: a diff shows what was typed).
[[nodiscard]] const QFont &codeFont();
// The line numbers: the same face at 10 px, whose digits all have one width.
[[nodiscard]] const QFont &gutterFont();
// The notes: the interface font at 11 px.
[[nodiscard]] QFont noteFont();

// The width of a number column for that many digits (at least 1), rounded up to a whole point.
[[nodiscard]] qreal columnWidth(int digits);
// Where a row's text starts for a column width.
[[nodiscard]] constexpr qreal textIndent(qreal columnWidth)
{
    return kGutterMargin + columnWidth + kColumnGap + columnWidth + kTextGap;
}

// The text of one file; tabs become four spaces and every paragraph ends with "\n".
[[nodiscard]] AttributedText build(const CommitDiff::File &file);

} // namespace DiffText
} // namespace kestrune
