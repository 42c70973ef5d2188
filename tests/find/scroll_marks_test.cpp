/*
 * Checks how a transcript becomes marks on a scroll strip and how a mark is found again under the
 * pointer. User messages give prompt marks and rows with editing tool calls give edit marks, each
 * with a short tip and the index of its message; other messages give none. The last test covers
 * the geometry by itself, from a position in the table to a point on the strip and from a point
 * back to a mark.
 */
#include "find/scroll_marks.h"

#include "../render/message_fixtures.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace kestrune {
namespace {

using testing::call;
using testing::object;
using testing::text;
using testing::toolRow;
using Kind = ScrollMark::Kind;

ChatMessage message(MessageRole role, const QString &body)
{
    return ChatMessage(u"m"_s, role, MessageContent::text(body));
}

// The id is built from the path, so calls that edit different paths in one row do not share an id.
ContentBlock edit(const QString &tool, const char *key, const QString &path)
{
    return call(tool, u"id"_s + path, object({{key, text(path)}}));
}

TEST(ScrollMarks, PromptTipsAreTheFirstNonEmptyLine)
{
    const QString ninety(90, u'x');
    struct Case {
        const char *name;
        QString text;
        QString tip;
    };
    const Case cases[] = {
        {"first line", u"first\nsecond"_s, u"first"_s},
        {"empty lines skipped, leading spaces kept", u"\r\n\n\u2028  indented\nnext"_s, u"  indented"_s},
        {"every kind of break", u"\u0085\u000B\u000C\r\u2029line"_s, u"line"_s},
        {"90 characters stay whole", ninety, ninety},
        {"91 are cut with an ellipsis", ninety + u"y"_s, ninety + u"\u2026"_s},
        {"an empty message still gets a mark", u""_s, u""_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto marks = ScrollMarks::marks(std::vector{message(MessageRole::User, c.text)});
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_EQ(marks[0], (ScrollMark{0, Kind::Prompt, c.tip}));
    }
}

TEST(ScrollMarks, EditRowsNameTheirFiles)
{
    struct Case {
        const char *name;
        std::vector<ContentBlock> blocks;
        std::optional<QString> tip;
    };
    std::vector<ContentBlock> six;
    for (int i = 1; i <= 6; ++i)
        six.push_back(edit(u"Edit"_s, "file_path", u"/src/f"_s + QString::number(i) + u".cpp"_s));
    // Files are compared by their last path component, so /a/x.h, b/x.h and x.h count as one. In
    // the case with the number, file_path is present but not a string; the string under path is
    // not tried after it, and the tip falls back to the tool's name.
    const Case cases[] = {
        {"first four of six, then an ellipsis", six, u"Edited f1.cpp, f2.cpp, f3.cpp, f4.cpp\u2026"_s},
        {"the same file once",
         {edit(u"Edit"_s, "file_path", u"/a/x.h"_s), edit(u"MultiEdit"_s, "file_path", u"b/x.h"_s),
          edit(u"Write"_s, "file_path", u"x.h"_s)},
         u"Edited x.h"_s},
        {"keys in their order, trailing slash ignored",
         {edit(u"apply_patch"_s, "path", u"/repo/dir/"_s), edit(u"NotebookEdit"_s, "notebook_path", u"n.ipynb"_s)},
         u"Edited dir, n.ipynb"_s},
        {"a write without a path is the tool's name", {call(u"Write"_s, u"w"_s)}, u"Edited Write"_s},
        {"a path that is not a string is the tool's name",
         {call(u"str_replace_editor"_s, u"s"_s, object({{"file_path", AnyCodable(3.0)}, {"path", text(u"z"_s)}}))},
         u"Edited str_replace_editor"_s},
        {"reads and shell commands make no mark",
         {call(u"Read"_s, u"r"_s, object({{"file_path", text(u"/a/b.txt"_s)}})),
          call(u"Bash"_s, u"b"_s, object({{"command", text(u"ls"_s)}}))},
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto marks = ScrollMarks::marks(std::vector{toolRow(c.blocks)});
        if (!c.tip) {
            EXPECT_TRUE(marks.empty());
            continue;
        }
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_EQ(marks[0], (ScrollMark{0, Kind::Edit, *c.tip}));
    }
}

TEST(ScrollMarks, RowsAreTheMessageIndices)
{
    const std::vector<ChatMessage> messages{
        message(MessageRole::Assistant, u"answer"_s),
        message(MessageRole::User, u"prompt"_s),
        message(MessageRole::System, u"system"_s),
        toolRow({edit(u"Edit"_s, "file_path", u"a.txt"_s)}),
    };
    EXPECT_EQ(ScrollMarks::marks(messages),
              (std::vector<ScrollMark>{{1, Kind::Prompt, u"prompt"_s}, {3, Kind::Edit, u"Edited a.txt"_s}}));
}

TEST(ScrollMarks, PlacementAndHits)
{
    // A 1000-point table on a 420-point strip with insets 10 and 10: the track runs from 12 for 396 points.
    EXPECT_EQ(ScrollMarks::markY(0, 1000, 420, 10, 10), 12);
    // Halfway down the table is halfway along the track: 12 + 396 × 500 / 1000 = 210.
    EXPECT_EQ(ScrollMarks::markY(500, 1000, 420, 10, 10), 210);
    EXPECT_EQ(ScrollMarks::markY(1, 792, 420, 10, 10), 13);  // 12.5 rounds away from zero
    EXPECT_EQ(ScrollMarks::markY(100, 1000, 5, 10, 10), 12); // no room: the track has no length

    using Placed = ScrollMarks::Placed;
    // The gap in the middle stands for a mark without a place. It can't be hit but keeps its
    // index, so the prompt is number 2.
    const std::vector<std::optional<Placed>> placed{Placed{Kind::Edit, 100}, std::nullopt, Placed{Kind::Prompt, 103}};
    struct Case {
        qreal y;
        std::optional<qsizetype> mark;
    };
    // A prompt's distance counts as half a point less than it is, and a mark is hit up to 4 points
    // away. At 101.4 the edit is 1.4 away and the prompt 1.6, counted as 1.1, so the prompt wins.
    // At 101.25 both come to 1.25. At 107.6 the prompt still counts as 4.1, which is too far.
    const Case cases[] = {
        {100, 0},
        {101, 0},              // the edit tick is a whole point closer
        {101.4, 2},            // the edit tick is only 0.2 points closer: the prompt wins
        {101.25, 0},           // exactly half a point closer: a tie, the earlier mark
        {107.5, 2},            // 4.5 from the prompt counts as 4
        {107.6, std::nullopt}, // too far from both
        {95.9, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(ScrollMarks::markAt(placed, c.y), c.mark);
    }
}

} // namespace
} // namespace kestrune
