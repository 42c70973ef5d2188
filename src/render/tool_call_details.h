#pragma once

#include "model/any_codable.h"
#include "model/chat_message.h"
#include "render/attributed_text.h"
#include "render/rendered_message.h"

#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// The inside of an opened tool call: its input (special forms for Bash, Read, Edit, MultiEdit and Write, a
// key and value line plus JSON for anything else) and its result as capped plain output with its images;
// and the styles every line of a tool row is drawn with. Output is cut before layout at fixed limits and
// ends with a note counting the lines left out. Thread: any (pure apart from reading the current fonts).
namespace ToolGroupRenderer {

enum class Style { Title, Secondary, Path, Error, CallName, CallSummary, CallError };

struct StyledPart {
    QString text;
    Style style;
};

enum class Spacing { Regular, Compact };

inline constexpr int kOutputLineLimit = 160;
inline constexpr int kOutputCharacterLimit = 12000; // user-perceived characters
inline constexpr qsizetype kJoinedOutputByteLimit = 48000;
inline constexpr qsizetype kInlineValueLimit = 120;
// An output shown whole, past the line and character limits, keeps this many UTF-8 bytes: twice what the search
// index holds of a message, so that whatever the index finds in an output this shows.
inline constexpr qsizetype kWholeOutputByteLimit = 131072;

// How much of a result's output shows: cut at the line and character limits, or whole (find opened it for a
// match past those limits).
enum class OutputExtent { Capped, Whole };

// The parts with empty texts left out, each in its style's font and colour, sharing one paragraph style.
[[nodiscard]] AttributedText styled(std::span<const StyledPart> parts, Spacing spacing);

// The blocks shown under an opened call: its special form and the rest of its input, else its input as JSON.
[[nodiscard]] std::vector<MessageBlock> inputBlocks(const QString &name, const AnyCodable::Object &input);
// The blocks of a call's result: one row of its images, then its text output capped (or whole), or a short note.
[[nodiscard]] std::vector<MessageBlock> resultBlocks(const ContentBlock &result,
                                                     OutputExtent extent = OutputExtent::Capped);
// Whether query occurs, ignoring case, in the result's output only past what the capped output shows, within
// what the whole output shows.
[[nodiscard]] bool hidesText(const ContentBlock &result, const QString &query);

// Pieces named for their tests.
[[nodiscard]] std::vector<MessageBlock> genericInputBlocks(const AnyCodable::Object &input);
// "- " lines of old, then "+ " lines of new, capped.
[[nodiscard]] QString editDiff(const QString &oldText, const QString &newText);
// A file's extension to a fence language the highlighter knows ("py" -> "python"), or nothing.
[[nodiscard]] std::optional<QString> language(const QString &path);
// A number truncated toward zero; nothing for anything else and for numbers outside the 64-bit range.
[[nodiscard]] std::optional<qint64> integerValue(const AnyCodable *value);
// The texts joined with "\n", at most 48000 UTF-8 bytes of them, then capped.
[[nodiscard]] QString joinedOutput(std::span<const QString> texts);
// The texts joined with "\n", at most kWholeOutputByteLimit bytes of them and no other limit, with the note when
// that cut left lines out.
[[nodiscard]] QString wholeOutput(std::span<const QString> texts);
// At most 160 lines and 12000 characters of text, then a note counting the lines not shown (hiddenLines
// of them already cut by the caller).
[[nodiscard]] QString truncatedOutput(const QString &text, qint64 hiddenLines = 0);
// Pretty JSON with sorted keys and unescaped slashes, capped.
[[nodiscard]] QString jsonText(const AnyCodable::Object &object);
// The text a value shows as in find and on one line: a string unchanged, JSON for everything else.
[[nodiscard]] QString describe(const AnyCodable &value);
// The nested content of a result as text: the plain texts of its blocks joined by "\n", or its string.
[[nodiscard]] QString contentText(const ContentBlock &block);

} // namespace ToolGroupRenderer
} // namespace kestrune
