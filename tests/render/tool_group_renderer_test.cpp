/*
 * Renders rows of tool calls, results, notices, thinking and notifications and checks their header
 * lines, attributes and fold keys. toolRow() wraps content blocks in a message, and render() turns
 * it into blocks, with the set of open keys deciding which details appear. The results are
 * compared as strings from describeBlocks, or joined by MessageBlockBuilder::assemble where links,
 * cuts or fonts matter. Keys tie the tests together: "call:" and "result:" with an id open a line,
 * and "output:" with the same id lifts the cap on a result that is already open.
 */
#include "render/tool_group_renderer.h"

#include "render/chat_font_settings.h"
#include "render/message_block_builder.h"

#include "message_fixtures.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace kestrune::testing;
using ToolGroupRenderer::render;

// The arrow points right on a folded line and down on an open one, and it is part of the header
// text that the tests compare.
const QString kFolded = QStringLiteral("\u25B8 ");
const QString kOpen = QStringLiteral("\u25BE ");

// With no open keys, calls and results fold to their header lines, so a test that leaves them out
// sees headers only.
QStringList renderRow(std::vector<ContentBlock> blocks, const ToolCallKeys &open = {})
{
    return describeBlocks(render(toolRow(std::move(blocks)), open));
}

TEST(ToolGroupRenderer, CallLines)
{
    // The last argument replaces the block type. A call of this type without a result is not
    // marked "no result", as an ordinary call is.
    ContentBlock server = call(QStringLiteral("web_search"), QStringLiteral("s1"), {}, QStringLiteral("server_tool_use"));
    struct Case {
        const char *name;
        std::vector<ContentBlock> blocks;
        QStringList lines;
    };
    // A result whose id matches an earlier call adds no line; it only affects that call's suffix.
    // Unmatched results get lines of their own, with the failure in brackets. Runs of spaces in
    // the summary shrink to one, as "ls  -la" shows, a description is preferred to the command,
    // and a call without a name is called "tool". The summary is cut at 200 characters with no
    // ellipsis, so 250 give exactly 200.
    const Case cases[] = {
        {"call with its result",
         {call(QStringLiteral("Bash"), QStringLiteral("t1"), object({{"command", text("ls  -la")}})),
          result(QStringLiteral("t1"), QStringLiteral("out"))},
         {kFolded + QStringLiteral("Bash  ls -la")}},
        {"description wins over command",
         {call(QStringLiteral("Bash"), QStringLiteral("t1"),
               object({{"command", text("ls")}, {"description", text("List files")}})),
          result(QStringLiteral("t1"), QStringLiteral("out"))},
         {kFolded + QStringLiteral("Bash  List files")}},
        {"no result", {call(QStringLiteral("Read"), QStringLiteral("t2"))}, {kFolded + QStringLiteral("Read  \u00B7 no result")}},
        {"server call without result", {server}, {kFolded + QStringLiteral("web_search")}},
        {"failed result",
         {call(QStringLiteral("Bash"), QStringLiteral("t3")), result(QStringLiteral("t3"), QStringLiteral("boom"), true)},
         {kFolded + QStringLiteral("Bash  \u00B7 failed")}},
        {"unmatched results",
         {result(QStringLiteral("x"), QStringLiteral("a")), result(QStringLiteral("y"), QStringLiteral("b"), true)},
         {kFolded + QStringLiteral("Result"), kFolded + QStringLiteral("Result (failed)")}},
        {"nameless call", {call(QString(), QString())}, {kFolded + QStringLiteral("tool  \u00B7 no result")}},
        {"summary cut at 200 characters",
         {call(QStringLiteral("Grep"), QStringLiteral("g"), object({{"pattern", text(QString(250, u'p'))}})),
          result(QStringLiteral("g"), QStringLiteral("r"))},
         {kFolded + QStringLiteral("Grep  ") + QString(200, u'p')}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renderRow(c.blocks), c.lines);
    }
}

TEST(ToolGroupRenderer, HeaderLinesCarryTheirToggleKeyAndColours)
{
    const auto blocks = render(toolRow({call(QStringLiteral("Bash"), QStringLiteral("t1")),
                                        result(QStringLiteral("t1"), QStringLiteral("boom"), true)}),
                               {});
    // The failed result has no block of its own while the call is folded, so the header is all
    // there is.
    ASSERT_EQ(blocks.size(), 1u);
    const AttributedText &line = blocks[0].asText()->text;
    // The check runs over the whole line, arrow and suffix included, so no part of it may lack the
    // toggle key.
    for (qsizetype i = 0; i < line.length(); ++i) {
        EXPECT_EQ(line.attributesAt(i).toolToggle, QStringLiteral("call:t1"));
        EXPECT_TRUE(line.attributesAt(i).toolLine);
        EXPECT_TRUE(line.attributesAt(i).paragraphStyle);
    }
    // The first character of the word stands for the coloured part; the rest of the line is not
    // checked for colour.
    const qsizetype failed = line.string().indexOf(QStringLiteral("failed"));
    EXPECT_EQ(line.attributesAt(failed).foreground, TextColor{ColorRole::Error});
    // A header line gets no links from the builder, even when it looks like a path.
    const auto assembled = MessageBlockBuilder::assemble(
        render(toolRow({call(QStringLiteral("Read"), QStringLiteral("r"), object({{"file_path", text("/usr/lib/x")}}))}), {}),
        std::nullopt);
    for (const auto &run : assembled.text.runs())
        EXPECT_FALSE(run.attributes().link);
}

TEST(ToolGroupRenderer, OpenCallsShowInputAndResult)
{
    // Both results carry the same id, so matching depends on their position. The prefixes keep the
    // two lines apart: "result:t1" opens the early result and "call:t1" the call.
    const std::vector<ContentBlock> blocks = {
        result(QStringLiteral("t1"), QStringLiteral("early")),
        call(QStringLiteral("Bash"), QStringLiteral("t1"), object({{"command", text("ls")}})),
        result(QStringLiteral("t1"), QStringLiteral("late")),
    };
    // A result before its call has a line of its own; the call shows the later result.
    EXPECT_EQ(renderRow(blocks, {QStringLiteral("call:t1"), QStringLiteral("result:t1")}),
              (QStringList{kOpen + QStringLiteral("Result"), QStringLiteral("```\nearly"),
                           kOpen + QStringLiteral("Bash  ls"), QStringLiteral("```bash\nls"),
                           QStringLiteral("```\nlate")}));
}

TEST(ToolGroupRenderer, TranscriptLinksOnCallLines)
{
    const auto row = render(
        toolRow({call(QStringLiteral("Task"), QStringLiteral("task1"), object({{"prompt", text("Go")}})),
                 call(QStringLiteral("SendMessage"), QStringLiteral("s1"), object({{"to", text("peer")}}))}),
        {});
    // The table below indexes both blocks, so the count has to be right first.
    ASSERT_EQ(row.size(), 2u);
    // The lines are held by reference, so row must live as long as this table.
    const struct {
        const AttributedText &line;
        const char *label;
        const char *tip;
    } expected[] = {
        {row[0].asText()->text, "Open transcript", "Open this agent's own transcript"},
        {row[1].asText()->text, "Open recipient", "Open the transcript this message went to"},
    };
    for (const auto &e : expected) {
        // Neither call has a result here, and the label still comes last on the line, after two
        // spaces.
        const QString label = QString::fromUtf8(e.label) + QStringLiteral(" \u2197");
        ASSERT_TRUE(e.line.string().endsWith(QStringLiteral("  ") + label)) << e.line.string().toStdString();
        // The last character is the arrow of the label, so the link has to cover the arrow too.
        const TextAttributes &link = e.line.attributesAt(e.line.length() - 1);
        // Checked before the link is dereferenced; the failure ends the test rather than reading
        // an empty value.
        ASSERT_TRUE(link.link);
        EXPECT_EQ(link.link->scheme(), QStringLiteral("kestrune-open"));
        EXPECT_EQ(link.toolTip, QString::fromUtf8(e.tip));
        EXPECT_TRUE(link.toolLine);
    }
}

TEST(ToolGroupRenderer, NoticeThinkingAndNotificationRows)
{
    // These rows have no fold: they show their content although no key is open. Which fields of
    // the link are set decides its wording, a subagent's transcript in the first case and the
    // sender's in the second. A notice with null text says "No content" and keeps its link.
    ContentBlock notice;
    notice.type = QStringLiteral("kestrune.notice");
    notice.text = QStringLiteral("Sub-agent finished");
    notice.link = TranscriptLink{std::nullopt, QStringLiteral("agent1"), std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(renderRow({notice}), (QStringList{QStringLiteral("Sub-agent finished"),
                                                QStringLiteral("Open subagent transcript \u2197")}));
    notice.link = TranscriptLink{std::nullopt, std::nullopt, QStringLiteral("m1"), QStringLiteral("peer"), std::nullopt};
    notice.text = QString();
    EXPECT_EQ(renderRow({notice}),
              (QStringList{QStringLiteral("No content"), QStringLiteral("Open sender's transcript \u2197")}));

    ContentBlock thinking;
    thinking.type = QStringLiteral("thinking");
    // Thinking that is only whitespace gives no block at all, not even an empty one.
    thinking.thinking = QStringLiteral("  \n ");
    EXPECT_TRUE(renderRow({thinking}).isEmpty());

    ContentBlock notification;
    notification.type = QStringLiteral("notification");
    notification.content = MessageContent::text(QStringLiteral(
        "<task-notification><task-id>b7</task-id><status>failed</status><summary>S</summary>"
        "<output-file>/tmp/out.txt</output-file><note>See log</note></task-notification>"));
    // The status and the task id share a line, and the output file and the note get a block each.
    // The summary "S" does not appear.
    EXPECT_EQ(renderRow({notification}), (QStringList{QStringLiteral("failed  \u00B7 task b7"),
                                                      QStringLiteral("/tmp/out.txt"), QStringLiteral("See log")}));
}

TEST(ToolGroupRenderer, LongNoticeThinkingAndNotificationTextsAreCutForDisplay)
{
    // Large shell output reaches the chat as such rows: they show the same cut as a plain message does.
    const QString huge = QStringLiteral("output line\n").repeated(40'000); // 480 KB
    ContentBlock notice;
    notice.type = QStringLiteral("kestrune.notice");
    notice.text = huge;
    ContentBlock thinking;
    thinking.type = QStringLiteral("thinking");
    thinking.thinking = huge;
    ContentBlock notification;
    notification.type = QStringLiteral("notification");
    notification.content = MessageContent::text(QStringLiteral("<task-notification><status>done</status><result>")
                                                + huge + QStringLiteral("</result></task-notification>"));
    // The three kinds keep their text in different places: a notice in text, thinking in its own
    // field, and the notification inside the result element of its markup. Each must be cut all
    // the same.
    for (const auto &[name, block] : {std::pair{"notice", notice}, std::pair{"thinking", thinking},
                                      std::pair{"notification", notification}}) {
        SCOPED_TRACE(name);
        const QString shown = MessageBlockBuilder::assemble(render(toolRow({block}), {}), std::nullopt).text.string();
        // The bound is loose on purpose of the check: 480000 characters go in, so anything below
        // 70000 proves a cut without fixing its exact place.
        EXPECT_LT(shown.size(), 70'000);
        EXPECT_TRUE(shown.contains(QStringLiteral("more not shown here"))) << shown.right(200).toStdString();
    }
}

TEST(ToolGroupRenderer, ImageMessagesPutAllImagesInOneRowFirst)
{
    const QString png = pngBase64(8, 8);
    // The two decodable images go into one row ahead of the caption, although the caption stands
    // between them. The one that cannot be decoded keeps its place in the order and turns into the
    // text "[Image]".
    const std::vector<ContentBlock> blocks = {imageBlock(png), textBlock(QStringLiteral("caption")), imageBlock(png),
                                              imageBlock(QStringLiteral("not base64!"))};
    EXPECT_EQ(describeBlocks(ToolGroupRenderer::imageMessageBlocks(blocks)),
              (QStringList{QStringLiteral("[images 2]"), QStringLiteral("caption"), QStringLiteral("[Image]")}));
}

TEST(ToolGroupRenderer, ShrinkingKeepsHeaderLinesAtFullSize)
{
    // The call has to be open, or the word "output" would not be in the text to be measured.
    const auto blocks = render(toolRow({call(QStringLiteral("Bash"), QStringLiteral("t1"), object({{"command", text("ls")}})),
                                        result(QStringLiteral("t1"), QStringLiteral("output"))}),
                               {QStringLiteral("call:t1")});
    // Shrinking changes the builder in place, so it comes after assembling and before take() hands
    // out the finished text.
    AttributedTextBuilder text(MessageBlockBuilder::assemble(blocks, std::nullopt).text);
    ToolGroupRenderer::shrinkDetailFonts(text);
    const AttributedText shrunk = text.take();
    // Read from the current settings, so the test holds for whatever code font size is set: the
    // header keeps it and the detail is two pixels smaller.
    const int codeSize = ChatFontSettings::current().codeFont.pixelSize();
    EXPECT_EQ(shrunk.attributesAt(shrunk.string().indexOf(u"Bash")).font->pixelSize(), codeSize);
    EXPECT_EQ(shrunk.attributesAt(shrunk.string().indexOf(u"output")).font->pixelSize(), codeSize - 2);
}

TEST(ToolGroupRenderer, FoldKeysAndFindTexts)
{
    // Each block covers one case: r1 matches by its path and has its result further down, g1 has
    // the word only in its description, "lost" is a result without a call, and the last call has
    // neither name nor id.
    const ChatMessage row = toolRow({
        call(QStringLiteral("Read"), QStringLiteral("r1"),
             object({{"file_path", text("/src/readme.md")}, {"description", text("README in description")}})),
        call(QStringLiteral("Grep"), QStringLiteral("g1"), object({{"description", text("README")}})),
        result(QStringLiteral("r1"), QStringLiteral("text")),
        result(QStringLiteral("lost"), QStringLiteral("Has README too")),
        call(QString(), QString()),
    });
    // The result of r1 gives no key, since it belongs to its call. A call with an empty id still
    // gets one, the bare prefix "call:".
    EXPECT_EQ(ToolGroupRenderer::toggleKeys(row),
              (ToolCallKeys{QStringLiteral("call:r1"), QStringLiteral("call:g1"), QStringLiteral("result:lost"),
                            QStringLiteral("call:")}));
    EXPECT_EQ(ToolGroupRenderer::lastToggleKey(row), QStringLiteral("call:"));
    // The row ends with a matched result, so the last key is that of its call.
    EXPECT_EQ(ToolGroupRenderer::lastToggleKey(toolRow({call(QStringLiteral("A"), QStringLiteral("a")),
                                                        result(QStringLiteral("a"), QStringLiteral("x"))})),
              QStringLiteral("call:a"));
    // Case is ignored; a match only in "description" does not count.
    EXPECT_EQ(ToolGroupRenderer::toggleKeys(row, QStringLiteral("README")),
              (ToolCallKeys{QStringLiteral("call:r1"), QStringLiteral("result:lost")}));
    // The line feed in front shows that the path starts a line of its own in the searchable text.
    EXPECT_TRUE(ToolGroupRenderer::searchableText(row).contains(QStringLiteral("\n/src/readme.md")));
}

TEST(ToolGroupRenderer, AnOpenOutputKeyShowsItsResultWhole)
{
    QString output;
    for (int line = 1; line <= 400; ++line) {
        output += line == 10    ? QStringLiteral("the thimble\n")
                  : line == 300 ? QStringLiteral("the needle\n")
                                : QStringLiteral("hay %1\n").arg(line);
    }
    const ChatMessage row =
        toolRow({call(QStringLiteral("Bash"), QStringLiteral("c1"), object({{"command", text("make")}})),
                 result(QStringLiteral("c1"), output), result(QStringLiteral("lost"), output), result(QString(), output)});
    // The result with an empty id gets no output key, although its text is the same.
    EXPECT_EQ(ToolGroupRenderer::outputKeys(row),
              (ToolCallKeys{QStringLiteral("output:c1"), QStringLiteral("output:lost")}));
    EXPECT_EQ(ToolGroupRenderer::hiddenOutputKeys(row, QStringLiteral("NEEDLE")),
              (ToolCallKeys{QStringLiteral("output:c1"), QStringLiteral("output:lost")}));
    EXPECT_TRUE(ToolGroupRenderer::hiddenOutputKeys(row, QStringLiteral("thimble")).isEmpty()) << "shown capped";
    // The id is carried over whether the key came from a call or from a lone result; only the
    // prefix changes.
    EXPECT_EQ(ToolGroupRenderer::outputKeysOf({QStringLiteral("call:c1"), QStringLiteral("result:lost")}),
              (ToolCallKeys{QStringLiteral("output:c1"), QStringLiteral("output:lost")}));

    // Counts the blocks that contain the needle, so each result shown whole adds one. The result
    // with the empty id stays folded, as none of the cases opens it.
    const auto shows = [&row](const ToolCallKeys &open) {
        return std::ranges::count_if(describeBlocks(render(row, open)),
                                     [](const QString &block) { return block.contains(QStringLiteral("the needle")); });
    };
    struct Case {
        const char *name;
        ToolCallKeys open;
        qsizetype shown;
    };
    // An output key works only together with the key that opens its line. Open but capped gives 0,
    // one output key gives 1, both give 2, and output keys alone give 0 because the lines are
    // still folded.
    const Case cases[] = {
        {"open, capped", {QStringLiteral("call:c1"), QStringLiteral("result:lost")}, 0},
        {"the call's output whole",
         {QStringLiteral("call:c1"), QStringLiteral("result:lost"), QStringLiteral("output:c1")}, 1},
        {"both whole",
         {QStringLiteral("call:c1"), QStringLiteral("result:lost"), QStringLiteral("output:c1"),
          QStringLiteral("output:lost")},
         2},
        {"whole but folded", {QStringLiteral("output:c1"), QStringLiteral("output:lost")}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shows(c.open), c.shown);
    }
}

} // namespace
} // namespace kestrune
