/*
 * Checks what copying a message yields, by assembling blocks into the text shown on screen and
 * turning that back into source with plainText. The input is the attributed text alone, so a
 * partial selection is simply a slice of it.
 */
#include "render/message_copy_text.h"

#include "render/image_attachment.h"
#include "render/markdown_renderer.h"
#include "render/message_block_builder.h"
#include "render/table_view.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using MessageCopyText::inlineCodeMarkdown;
using MessageCopyText::plainText;

// Goes through the real assembler, so the copy is tested against the separators and spacers it
// puts in.
AttributedText assembled(std::vector<MessageBlock> blocks)
{
    return MessageBlockBuilder::assemble(blocks, std::nullopt).text;
}

TEST(MessageCopyText, CodeBlocksCopyFencedOnlyOverSeveralLines)
{
    const AttributedText text = assembled({MessageBlock::text(AttributedText(QStringLiteral("Run:"))),
                                           MessageBlock::code(QStringLiteral("bash"), QStringLiteral("ls\npwd"))});
    // The U+2028 between the code lines turns back into a newline, and the fence takes its
    // language from the text's attributes.
    EXPECT_EQ(plainText(text), QStringLiteral("Run:\n```bash\nls\npwd\n```"));
    // Part of one line: the bare text.
    const qsizetype code = text.string().indexOf(u"ls");
    EXPECT_EQ(plainText(text.mid(code, 1)), QStringLiteral("l"));
    const AttributedText bare = assembled({MessageBlock::code(std::nullopt, QStringLiteral("a\nb"))});
    EXPECT_EQ(plainText(bare), QStringLiteral("\n```\na\nb\n```"));
}

TEST(MessageCopyText, InlineCodeFences)
{
    // The fence is one backtick longer than the longest run inside: "a``b" needs three. Spaces are
    // added where the code begins or ends with a backtick, which would otherwise merge with the
    // fence.
    const std::pair<const char *, const char *> cases[] = {
        {"x", "`x`"}, {"a``b", "```a``b```"}, {"`tick", "`` `tick ``"}, {"tock`", "`` tock` ``"},
    };
    for (const auto &[code, expected] : cases)
        EXPECT_EQ(inlineCodeMarkdown(QString::fromUtf8(code)), QString::fromUtf8(expected)) << code;
    // Rendered inline code keeps its thin spaces on screen, not in the copy.
    const auto blocks = renderMarkdown(QStringLiteral("Use `a``b` here"));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(plainText(blocks[0].asText()->text), QStringLiteral("Use ```a``b``` here"));
}

TEST(MessageCopyText, AttachmentsCopyAsTheirSource)
{
    TableBlock table;
    table.header = {AttributedText(QStringLiteral("a"))};
    table.markdownSource = QStringLiteral("| a |\n|---|");
    const AttributedText text = assembled({MessageBlock::table(table),
                                           MessageBlock::images({ImageBlock{QByteArray("x"), QSize(4, 4)}})});
    // The table copies its stored Markdown, not its cells.
    EXPECT_EQ(plainText(text), QStringLiteral("| a |\n|---|\n[Image]"));
    EXPECT_EQ(plainText(AttributedText()), QString());
}

} // namespace
} // namespace kestrune
