/*
 * Pins down the exact blocks that a tool call's input and result turn into, and where long output
 * is cut. Inputs and results go through describeBlocks, which gives one string per block, with a
 * code block written as three backticks, its language and its source, and no closing fence. The
 * output tests build texts whose lines, characters and UTF-8 bytes are known, so that each
 * expected value is the kept part plus note() with the number of hidden lines. Joined texts pass a
 * byte limit as well as the line and character limits, while the whole form has only a byte limit,
 * and the search for hidden text depends on the difference between the two forms.
 */
#include "render/tool_call_details.h"

#include "message_fixtures.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace kestrune::testing;
using ToolGroupRenderer::inputBlocks;
using ToolGroupRenderer::resultBlocks;
using ToolGroupRenderer::truncatedOutput;

// Numbers run from 0, so lines(160, false) is exactly the first 160 lines of lines(200, false).
// Without the final line feed there is one line feed fewer than there are lines.
QString lines(int count, bool finalLineFeed)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("line %1").arg(i));
    return list.join(u'\n') + (finalLineFeed ? QStringLiteral("\n") : QString());
}

// The note brings its own leading line feed, so it is appended straight to the kept text. One
// hidden line gives the singular, "1 more line".
QString note(int hidden)
{
    return QStringLiteral("\n\u2026 %1 more line%2 \u2013 Export the chat for the full text")
        .arg(hidden)
        .arg(hidden == 1 ? "" : "s");
}

TEST(ToolCallDetails, SpecialFormsOfKnownTools)
{
    struct Case {
        const char *name;
        QString tool;
        AnyCodable::Object input;
        QStringList blocks;
    };
    // Keys that a special form uses up are not listed again; the rest follow as "key value", and
    // an Edit's description is dropped. A Read range ends at offset plus limit, 100 + 50 = 150,
    // and needs an offset: a limit alone stays an ordinary key. In a MultiEdit a missing
    // new_string counts as empty and leaves a bare "+ ". Tool names are case-sensitive, and a
    // known tool whose main value has the wrong type falls back to JSON.
    const Case cases[] = {
        {"edit with the rest of its input", QStringLiteral("Edit"),
         object({{"file_path", text("/tmp/x.txt")}, {"old_string", text("a")}, {"new_string", text("b")},
                 {"description", text("hidden")}, {"replace_all", AnyCodable(true)}}),
         {QStringLiteral("/tmp/x.txt"), QStringLiteral("```\n- a\n+ b"), QStringLiteral("replace_all true")}},
        {"edit of an empty old string", QStringLiteral("Edit"),
         object({{"file_path", text("/x")}, {"old_string", text("")}, {"new_string", text("n")}}),
         {QStringLiteral("/x"), QStringLiteral("```\n- \n+ n")}},
        {"read with offset and limit", QStringLiteral("Read"),
         object({{"file_path", text("/a.py")}, {"offset", AnyCodable(100.0)}, {"limit", AnyCodable(50.0)}}),
         {QStringLiteral("/a.py  \u00B7 lines 100\u2013150")}},
        {"read with offset only", QStringLiteral("Read"),
         object({{"file_path", text("/a.py")}, {"offset", AnyCodable(100.0)}}),
         {QStringLiteral("/a.py  \u00B7 lines 100\u2026")}},
        {"read with limit only lists the limit", QStringLiteral("Read"),
         object({{"file_path", text("/a.py")}, {"limit", AnyCodable(50.0)}}),
         {QStringLiteral("/a.py"), QStringLiteral("limit 50")}},
        {"bash keeps its command whole", QStringLiteral("Bash"),
         object({{"command", text("ls -la")}, {"path", text("/p")}}),
         {QStringLiteral("```bash\nls -la"), QStringLiteral("path /p")}},
        {"bash without a string command is JSON", QStringLiteral("Bash"), object({{"command", AnyCodable(1.0)}}),
         {QStringLiteral("```json\n{\n  \"command\" : 1\n}")}},
        {"lower-case bash has no special form", QStringLiteral("bash"), object({{"command", text("ls")}}),
         {QStringLiteral("```json\n{\n  \"command\" : \"ls\"\n}")}},
        {"multi-edit joins its diffs", QStringLiteral("MultiEdit"),
         object({{"file_path", text("/m")},
                 {"edits", AnyCodable(AnyCodable::Array{
                               AnyCodable(object({{"old_string", text("a")}, {"new_string", text("b")}})),
                               AnyCodable(object({{"old_string", text("c")}}))})}}),
         {QStringLiteral("/m"), QStringLiteral("```\n- a\n+ b\n\u22EF\n- c\n+ ")}},
        {"write takes its language from the path", QStringLiteral("Write"),
         object({{"file_path", text("/s/run.sh")}, {"content", text("echo hi\n")}}),
         {QStringLiteral("/s/run.sh"), QStringLiteral("```bash\necho hi")}},
        {"unknown tool without input shows nothing", QStringLiteral("Glob"), {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeBlocks(inputBlocks(c.tool, c.input)), c.blocks);
    }
}

TEST(ToolCallDetails, GenericInputLineAndJsonBlock)
{
    // The keys are given out of order to show the sorting. Null, booleans, numbers and short
    // one-line strings share the first line; the list, the 121-character string and the string
    // with a line feed go to the JSON block. Whole numbers print without a fraction, and 1e20
    // prints as 1e+20.
    const AnyCodable::Object input = object({
        {"z", AnyCodable()}, {"c", text("x")}, {"b", AnyCodable(true)}, {"a", AnyCodable(1.0)},
        {"f", AnyCodable(2.5)}, {"g", AnyCodable(1e20)}, {"long", text(QString(121, u'y'))},
        {"multi", text(QStringLiteral("1\n2"))}, {"list", AnyCodable(AnyCodable::Array{AnyCodable(1.0)})},
        {"url", text(QStringLiteral("https://a/b"))},
    });
    const auto blocks = ToolGroupRenderer::genericInputBlocks(input);
    // Stops the test here on a wrong count, since the checks below index both blocks.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].asText()->text.string(),
              QStringLiteral("a 1  \u00B7  b true  \u00B7  c x  \u00B7  f 2.5  \u00B7  g 1e+20  \u00B7  "
                             "url https://a/b  \u00B7  z null"));
    // Slashes stay unescaped; keys sorted.
    EXPECT_EQ(blocks[1].asCode()->source, QStringLiteral("{\n  \"list\" : [\n    1\n  ],\n  \"long\" : \"")
                                              + QString(121, u'y') + QStringLiteral("\",\n  \"multi\" : \"1\\n2\"\n}"));
}

TEST(ToolCallDetails, ResultForms)
{
    // The fixture takes plain text, so results that hold images get their content replaced after
    // they are made.
    const QString png = pngBase64(4, 2);
    ContentBlock imageOnly = result(QStringLiteral("t"), QString());
    imageOnly.content = MessageContent::blocks({imageBlock(png)});
    ContentBlock brokenImage = result(QStringLiteral("t"), QString());
    brokenImage.content = MessageContent::blocks({imageBlock(QStringLiteral("@@")), textBlock(QStringLiteral("ok"))});
    struct Case {
        const char *name;
        ContentBlock block;
        QStringList blocks;
    };
    // Empty and whitespace-only output both read "No output", but a server result with a null
    // string has no content at all and says so in other words. The image that cannot be decoded
    // leaves "[image]" as a line of the text, joined with "ok" in one code block, where a
    // decodable one gets an image row.
    const Case cases[] = {
        {"empty output", result(QStringLiteral("t"), QStringLiteral("")), {QStringLiteral("No output")}},
        {"blank output", result(QStringLiteral("t"), QStringLiteral(" \n ")), {QStringLiteral("No output")}},
        {"server result without content",
         result(QStringLiteral("t"), QString(), false, QStringLiteral("web_search_tool_result")),
         {QStringLiteral("Result not recorded (encrypted)")}},
        {"only an image", imageOnly, {QStringLiteral("[images 1]")}},
        {"an undecodable image is a word", brokenImage, {QStringLiteral("```\n[image]\nok")}},
        {"text output", result(QStringLiteral("t"), QStringLiteral("done\n")), {QStringLiteral("```\ndone")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeBlocks(resultBlocks(c.block)), c.blocks);
    }
}

TEST(ToolCallDetails, OutputIsCutAtLineAndCharacterLimits)
{
    struct Case {
        const char *name;
        QString text;
        QString expected;
    };
    // These 200 lines come to only 890 characters with "\r\n" counted as one, so neither limit is
    // met.
    const QString crlf = [] {
        QString text;
        for (int i = 0; i < 200; ++i)
            text += QStringLiteral("r%1\r\n").arg(i);
        return text;
    }();
    // A line cut in the middle counts as hidden, hence note(1) for 12001 characters without a line
    // feed. A final line feed starts no further line, so 160 ended lines fit and only lose that
    // line feed. In the CRLF case just the last "\n" goes and its "\r" stays. The "e" and its
    // accent are two UTF-16 units but one character, the 12000th, so only "z" is left out.
    const Case cases[] = {
        {"200 lines", lines(200, false), lines(160, false) + note(40)},
        {"161 lines", lines(161, false), lines(160, false) + note(1)},
        {"160 lines each ending in a line feed", lines(160, true), lines(160, false)},
        {"one line of 12001 characters", QString(12001, u'x'), QString(12000, u'x') + note(1)},
        // "\r\n" is one character, not a line feed: only the character limit applies.
        {"CRLF lines are not lines to the limit", crlf, crlf.chopped(1)},
        {"a combining mark is part of its character", QString(11999, u'x') + QStringLiteral("e\u0301z"),
         QString(11999, u'x') + QStringLiteral("e\u0301") + note(1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString result = truncatedOutput(c.text);
        EXPECT_EQ(result.size(), c.expected.size());
        // A plain comparison keeps a failure short: it prints the last 80 characters, where the
        // note is, and not both long strings.
        EXPECT_TRUE(result == c.expected) << result.right(80).toStdString();
    }
    // A CRLF text long enough to meet the character limit counts every "\n" of its rest.
    QString longCrlf;
    for (int i = 0; i < 5000; ++i)
        longCrlf += QStringLiteral("abc\r\n");
    // 12000 characters = 3000 lines of four characters (a, b, c, CRLF).
    EXPECT_TRUE(truncatedOutput(longCrlf).endsWith(note(1 + 2000)));
}

// Each emoji is one character, two UTF-16 units and four UTF-8 bytes, so the size() of the string
// is twice the count.
QString emoji(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("\U0001F600");
    return text;
}

TEST(ToolCallDetails, JoinedOutputKeeps48000Bytes)
{
    // Four-byte characters, so that the 48000 bytes stay within the 12000-character limit.
    const QString first = emoji(7500); // 30000 bytes
    // 17999 bytes hold 4499 emoji (17996 bytes) and leave 3 over. The kept text is then 7500 + 1 +
    // 4499 = 12000 characters, just at the character limit, so the byte cut is the only one.
    const QString second = emoji(4510) + QStringLiteral("\n") + emoji(10);
    const QString third = QStringLiteral("x\ny");
    // The first text and one "\n" take 30001 bytes: 17999 of the second remain, and a character that does not
    // fit whole stays out. Left out: the cut line and the one after it, and the two lines of the third.
    EXPECT_EQ(ToolGroupRenderer::joinedOutput(std::vector<QString>{first, second, third}),
              first + u'\n' + emoji(4499) + note(4));
    // A cut inside the last line still says that something is missing.
    EXPECT_EQ(ToolGroupRenderer::joinedOutput(std::vector<QString>{emoji(12001)}), emoji(12000) + note(1));
}

TEST(ToolCallDetails, JoinedOutputCountsALineCutTwiceOnce)
{
    // The bytes keep all of "a", the line feed and 17999 of "b"; the character limit then keeps
    // 12000 of "a". The "b" line, first cut and then dropped, must count once: 2 hidden lines, not
    // 3.
    const QString a(30000, u'a');
    const QString b(30000, u'b');
    // The byte cut ends inside the "b" line and the character cut inside the "a" line: both lines are hidden.
    EXPECT_EQ(ToolGroupRenderer::joinedOutput(std::vector<QString>{a, b}), QString(12000, u'a') + note(2));
    // A byte cut right before a line break hides only the lines after it. A flag is one character of
    // eight bytes, so that the bytes run out long before the characters do.
    const auto flags = [](int count) { return QStringLiteral("\U0001F1E9\U0001F1EA").repeated(count); };
    const QString first = flags(3000) + QStringLiteral("abcdefg"); // 24007 bytes, and "\n": 23992 remain
    const QString second = flags(2999) + u'\n' + flags(10);          // the line break is byte 23993
    // 23992 bytes are exactly 2999 flags, so their line is complete and not counted. Hidden are
    // the line of ten flags and "e". The kept text has 3000 + 7 + 1 + 2999 = 6007 characters, far
    // from the character limit.
    EXPECT_EQ(ToolGroupRenderer::joinedOutput(std::vector<QString>{first, second, QStringLiteral("e")}),
              first + u'\n' + flags(2999) + note(2));
}

TEST(ToolCallDetails, IntegerValues)
{
    EXPECT_EQ(ToolGroupRenderer::integerValue(nullptr), std::nullopt);
    // Fractions are cut towards zero, so -2.7 gives -2 and not -3. A number too large for the
    // integer gives no value, and a string is not parsed even when it holds digits.
    const AnyCodable fraction(-2.7);
    EXPECT_EQ(ToolGroupRenderer::integerValue(&fraction), -2);
    const AnyCodable huge(1e300);
    EXPECT_EQ(ToolGroupRenderer::integerValue(&huge), std::nullopt);
    const AnyCodable word(QStringLiteral("5"));
    EXPECT_EQ(ToolGroupRenderer::integerValue(&word), std::nullopt);
}

// The log of a command: 1000 numbered lines, with the word on the lines given.
QString logWith(std::initializer_list<int> wordLines)
{
    // Numbered from 1, unlike lines(), so a number in wordLines is also the line's position in the
    // text. An empty list gives a log without the word.
    QString text;
    for (int line = 1; line <= 1000; ++line)
        text += std::find(wordLines.begin(), wordLines.end(), line) != wordLines.end()
                    ? QStringLiteral("line %1 names the Zanzibar file\n").arg(line)
                    : QStringLiteral("line %1 of the log\n").arg(line);
    return text;
}

TEST(ToolCallDetails, AWholeOutputHasNoLineOrCharacterLimit)
{
    using ToolGroupRenderer::kWholeOutputByteLimit;
    using ToolGroupRenderer::wholeOutput;
    EXPECT_EQ(wholeOutput(std::vector<QString>{lines(1000, true)}), lines(1000, false));
    EXPECT_EQ(wholeOutput(std::vector<QString>{QString(20000, u'x')}), QString(20000, u'x'));
    // Its bytes have a limit: the note counts the lines after it, and a line cut at it.
    const QString full(kWholeOutputByteLimit, u'x');
    // Each "x" is one byte, so full fills the limit exactly. Cut right before the line break, its
    // line is complete and "rest" and "more" are the two hidden ones; with "y" behind it the line
    // itself is cut and counts along with "more". In the third case the line feed that joins the
    // two texts is already past the limit.
    EXPECT_EQ(wholeOutput(std::vector<QString>{full + QStringLiteral("\nrest\nmore")}), full + note(2));
    EXPECT_EQ(wholeOutput(std::vector<QString>{full + QStringLiteral("y\nmore")}), full + note(2));
    EXPECT_EQ(wholeOutput(std::vector<QString>{full, QStringLiteral("next")}), full + note(1));

    const ContentBlock output = result(QStringLiteral("t"), lines(1000, false));
    EXPECT_EQ(describeBlocks(resultBlocks(output, ToolGroupRenderer::OutputExtent::Whole)),
              QStringList{QStringLiteral("```\n") + lines(1000, false)});
    // Without an extent the result is capped: 1000 - 160 = 840 lines hidden.
    EXPECT_EQ(describeBlocks(resultBlocks(output)),
              QStringList{QStringLiteral("```\n") + lines(160, false) + note(840)});
}

TEST(ToolCallDetails, AnOutputHidesTextPastWhatItsCappedFormShows)
{
    ContentBlock twoTexts = result(QStringLiteral("t"), QString());
    twoTexts.content = MessageContent::blocks({textBlock(lines(100, false)), textBlock(logWith({70}))});
    ContentBlock imageFirst = result(QStringLiteral("t"), QString());
    imageFirst.content = MessageContent::blocks({imageBlock(pngBase64(2, 2)), textBlock(logWith({880}))});
    struct Case {
        const char *name;
        ContentBlock result;
        bool hides;
    };
    // The answer is true only for text that the whole form would add. A match that is already
    // shown does not cancel one further down, and a match beyond the byte limit of the whole form
    // does not count, since showing the output whole would not reveal it.
    const Case cases[] = {
        {"on line 880 of 1000", result(QStringLiteral("t"), logWith({880})), true},
        {"on line 10, shown", result(QStringLiteral("t"), logWith({10})), false},
        {"on line 10 and on line 880", result(QStringLiteral("t"), logWith({10, 880})), true},
        {"on line 170 of the output's joined texts", twoTexts, true},
        {"after an image", imageFirst, true},
        {"nowhere", result(QStringLiteral("t"), logWith({})), false},
        {"a short output", result(QStringLiteral("t"), QStringLiteral("Zanzibar")), false},
        {"past what the whole output shows",
         result(QStringLiteral("t"),
                QString(ToolGroupRenderer::kWholeOutputByteLimit, u'x') + QStringLiteral("zanzibar")),
         false},
        {"no content", result(QStringLiteral("t"), QString()), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The search word is in lower case while the logs say "Zanzibar", so this also checks that
        // case is ignored.
        EXPECT_EQ(ToolGroupRenderer::hidesText(c.result, QStringLiteral("zanzibar")), c.hides);
    }
}

} // namespace
} // namespace kestrune
