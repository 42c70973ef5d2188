#pragma once

#include "render/attributed_text.h"
#include "render/rendered_message.h"

#include <QString>

#include <optional>
#include <span>

namespace kestrune {

// The second step of rendering a message: joins its blocks into one attributed text (separators, fenced
// code as one paragraph with its language in "kestrune.code.lang", tables and image rows as attachments),
// links web addresses, file paths and confirmed commit hashes, and measures the widest unwrapped extent.
// Thread: any (reads the current fonts and the known commits under their locks).
namespace MessageBlockBuilder {

// How far the background of a code block reaches above its first line and below its last; the message view
// paints it.
inline constexpr qreal kCodeBackgroundMargin = 8;

struct Assembled {
    AttributedText text;
    qreal naturalWidth = 0; // 0 when not measured
};

// Only a user's message's row is as wide as its text: the others need no natural width, whose measuring
// shapes all of the text.
enum class NaturalWidth { Measure, Skip };

// projectPath: the repository whose confirmed commits become links; nothing for no commit links.
[[nodiscard]] Assembled assemble(std::span<const MessageBlock> blocks, const std::optional<QString> &projectPath,
                                 NaturalWidth naturalWidth = NaturalWidth::Measure);

// The text of one text block with links added where nothing (a Markdown link, an attachment) is yet.
[[nodiscard]] AttributedText addLinks(const AttributedText &text, const std::optional<QString> &projectPath);

// One fenced code block: a single paragraph ("\n" turned into U+2028) in the code font.
[[nodiscard]] AttributedText codeBlockText(const std::optional<QString> &language, const QString &source);

} // namespace MessageBlockBuilder
} // namespace kestrune
