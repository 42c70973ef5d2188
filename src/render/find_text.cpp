/*
 * Flattens a displayed message into one searchable string and translates matches in it back to
 * display positions. The constructor walks the attachments in text order, appending plain
 * stretches and expanded attachments, and records a segment for each piece. The lookup then
 * binary-searches those segments, so it relies on their starts never decreasing.
 */
#include "render/find_text.h"

#include "render/math_rendering.h"
#include "render/table_view.h"

#include <algorithm>

namespace kestrune {

FindText::FindText(const AttributedText &displayed)
{
    const QString &text = displayed.string();
    std::vector<std::pair<qsizetype, const TextAttachment *>> attachments;
    for (const AttributedText::Run &run : displayed.runs()) {
        if (const TextAttachment *attachment = run.attributes().attachment.get()) {
            // One run may hold several attachment characters, and each gets its own entry.
            for (qsizetype i = run.start; i < run.start + run.length; ++i) {
                if (text[i] == kAttachmentCharacter)
                    attachments.emplace_back(i, attachment);
            }
        }
    }
    if (attachments.empty()) {
        string = text; // shared, not copied
        segments.push_back({{0, text.size()}, Text{0}});
        return;
    }

    // The first displayed character not yet covered by a segment or an attachment.
    qsizetype cursor = 0;
    const auto appendSegment = [this](QStringView piece, Target target) {
        const qsizetype start = string.size();
        string += piece;
        segments.push_back({{start, string.size() - start}, target});
    };
    for (const auto &[location, attachment] : attachments) {
        if (cursor < location)
            appendSegment(QStringView(text).sliced(cursor, location - cursor), Text{cursor});
        if (const auto *table = dynamic_cast<const TableAttachment *>(attachment)) {
            qsizetype cell = 0;
            const auto appendCell = [&, tableAt = location](const AttributedText &cellText) {
                appendSegment(cellText.string(), TableCell{tableAt, cell++});
                // The separator keeps a match from running from one cell into the next. With cells
                // "x" and "y" displayed between "ab" and "cd", the string is "abx\ny\ncd" and the
                // segments start at 0, 2, 4 and 6.
                string += u'\n';
            };
            for (const AttributedText &cellText : table->table().header)
                appendCell(cellText);
            for (const auto &row : table->table().rows) {
                for (const AttributedText &cellText : row)
                    appendCell(cellText);
            }
        } else if (const auto *math = dynamic_cast<const MathAttachment *>(attachment)) {
            appendSegment(math->latex(), Math{location});
        } else {
            // Any other attachment stays as its single character, so offsets around it still line
            // up.
            appendSegment(QStringView(text).sliced(location, 1), Text{location});
        }
        cursor = location + 1;
    }
    if (cursor < text.size())
        appendSegment(QStringView(text).sliced(cursor), Text{cursor});
}

std::optional<FindText::Hit> FindText::hit(Range match) const
{
    // The last segment that starts at or before the match.
    auto it = std::upper_bound(segments.begin(), segments.end(), match.location,
                               [](qsizetype location, const Segment &segment) { return location < segment.range.location; });
    if (it == segments.begin())
        return std::nullopt;
    // An empty formula's segment shares its start with the following one; taking the last such
    // segment picks the one that has text.
    const Segment &segment = *std::prev(it);
    const qsizetype segmentEnd = segment.range.location + segment.range.length;
    if (match.location >= segmentEnd || match.location + match.length > segmentEnd)
        return std::nullopt;
    const qsizetype offset = match.location - segment.range.location;
    // In the example above, a match at 6 has offset 0 in the segment displayed from 3, just past
    // the table's character.
    if (const auto *text = std::get_if<Text>(&segment.target))
        return Hit{{text->displayLocation + offset, match.length}, std::nullopt, std::nullopt};
    if (const auto *cell = std::get_if<TableCell>(&segment.target))
        return Hit{{cell->attachmentLocation, 1}, cell->cell, Range{offset, match.length}};
    // LaTeX offsets have no display position, so any match inside selects the whole formula.
    const auto &math = std::get<Math>(segment.target);
    return Hit{{math.attachmentLocation, 1}, std::nullopt, std::nullopt};
}

} // namespace kestrune
