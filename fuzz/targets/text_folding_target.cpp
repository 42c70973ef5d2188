/*
 * Checks lowering and inline markup handling, comparing the QString and UTF-8 versions of the
 * latter.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "model/text_folding.h"

namespace kestrune::Fuzz {

void textFolding(QByteArrayView input)
{
    QByteArray bytes = input.toByteArray();
    TextFolding::lowerInPlace(bytes);
    QByteArray twice = bytes;
    TextFolding::lowerInPlace(twice);
    check(twice == bytes, "lowering is idempotent");

    const QString text = QString::fromUtf8(input);
    // Encoded from text rather than taken from input, since invalid bytes became replacement
    // characters and the two could differ.
    const QByteArray utf8 = text.toUtf8();
    // Equal lengths are needed for an offset in the lowered bytes to fit the original UTF-8.
    check(TextFolding::lowered(text).size() == utf8.size(), "lowered text keeps its byte offsets");
    check(TextFolding::containsInlineMarkup(text) == TextFolding::containsInlineMarkup(QByteArrayView(utf8)),
          "both markup tests agree");
    check(TextFolding::stripInlineMarkup(text).toUtf8() == TextFolding::stripInlineMarkup(utf8),
          "both markup strippers agree");
    if (const auto &pattern = TextFolding::tagPattern())
        (void)pattern->match(text).hasMatch();
}

} // namespace kestrune::Fuzz
