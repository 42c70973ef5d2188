#pragma once

#include "render/attributed_text.h"

#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace kestrune {

// The searchable form of one rendering of a message: its displayed text with every table's cells and every
// formula's LaTeX spelled out in place of their attachment character, and where each piece came from, so
// that a match maps back to what to highlight (a range of text, or a range inside one table cell).
// Built off the main thread by the chat view's find. Thread: any (immutable value).
struct FindText {
    struct Range {
        qsizetype location = 0;
        qsizetype length = 0;
        bool operator==(const Range &) const = default;
    };
    struct Text {
        qsizetype displayLocation = 0;
        bool operator==(const Text &) const = default;
    };
    struct TableCell {
        qsizetype attachmentLocation = 0;
        qsizetype cell = 0; // header cells first, then each row's cells
        bool operator==(const TableCell &) const = default;
    };
    struct Math {
        qsizetype attachmentLocation = 0;
        bool operator==(const Math &) const = default;
    };
    using Target = std::variant<Text, TableCell, Math>;

    struct Segment {
        Range range; // in string
        Target target;
        bool operator==(const Segment &) const = default;
    };
    struct Hit {
        Range displayRange;
        std::optional<qsizetype> cell;
        std::optional<Range> rangeInCell;
        bool operator==(const Hit &) const = default;
    };

    QString string;
    std::vector<Segment> segments; // ascending, not overlapping; the "\n" after each cell is in none

    explicit FindText(const AttributedText &displayed);

    // What a match (location, length) in string highlights; nothing when it starts outside every segment
    // or runs past the end of its segment.
    [[nodiscard]] std::optional<Hit> hit(Range match) const;
};

} // namespace kestrune
