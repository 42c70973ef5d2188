/*
 * Turns lists of chat messages into display rows and checks which rows come out and what the
 * header of each says. The builders at the top make blocks and messages. Some tests send them
 * through ToolGrouping::group and compare the ids or whole rows it returns, others build rows by
 * hand and ask the header, command and duration functions about them. Row ids carry much of the
 * proof: a prefix such as "tools:", "thought:" or "event:" tells the kind of row, and a "#" suffix
 * keeps rows cut from one message apart. The home path is state shared between calls, so the test
 * that sets it also clears it.
 */
#include "model/tool_grouping.h"

#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Leaves every field but the type at its default, so a test can see what happens when a name, text
// or time is missing. It is called directly for kinds without a builder of their own, such as
// "image" or "notification".
ContentBlock block(const char *type)
{
    ContentBlock result;
    result.type = QString::fromUtf8(type);
    return result;
}

// Sets no id on the block, so these calls cannot be matched with the "t" that result() carries.
// Grouping in these tests therefore rests on block order and type, not on pairing a call with its
// result.
ContentBlock call(const QString &name, std::optional<Date> timestamp = {})
{
    ContentBlock result = block("tool_use");
    result.name = name;
    result.timestamp = timestamp;
    return result;
}

// Leaves isError untouched unless an error is asked for, so an ordinary result has the field's
// default and not an explicit false.
ContentBlock result(bool isError = false)
{
    ContentBlock output = block("tool_result");
    output.toolUseId = QStringLiteral("t");
    if (isError)
        output.isError = true;
    return output;
}

ContentBlock text(const QString &value)
{
    ContentBlock output = block("text");
    output.text = value;
    return output;
}

ContentBlock thought(const QString &value)
{
    ContentBlock output = block("thinking");
    output.thinking = value;
    return output;
}

// Always makes block content, even from an empty list. Tests that need plain text content
// construct ChatMessage themselves, because the two forms are separate cases for grouping and for
// the row kinds.
ChatMessage message(const char *id, MessageRole role, std::vector<ContentBlock> blocks, double time = 0)
{
    return ChatMessage(QString::fromUtf8(id), role, MessageContent::blocks(std::move(blocks)), Date(time));
}

QStringList ids(const std::vector<ChatMessage> &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out.append(row.id);
    return out;
}

// Takes the block by value and returns the changed copy, so a block passed in by name stays as it
// was.
ContentBlock withInput(ContentBlock target, AnyCodable::Object input)
{
    target.input = AnyCodable(std::move(input));
    return target;
}

constexpr auto User = MessageRole::User;
constexpr auto Assistant = MessageRole::Assistant;
constexpr auto Tool = MessageRole::Tool;

TEST(ToolGrouping, RunsOfToolActivityBecomeOneRow)
{
    EXPECT_TRUE(ToolGrouping::group({}).empty());

    // The message "blank" sits inside the run on purpose: white space in a text or a thought must
    // neither split the row nor add to it. The five messages hold six blocks, and dropping the two
    // blank ones leaves the four expected below.
    const std::vector<ChatMessage> run{
        message("A", Assistant, {call(QStringLiteral("Bash"))}, 10),
        message("B", User, {result()}, 11),
        message("blank", Assistant, {text(QStringLiteral(" \n ")), thought(QStringLiteral("  "))}, 12),
        message("C", Assistant, {call(QStringLiteral("Read"))}, 13),
        message("D", User, {result()}, 14),
    };
    const auto rows = ToolGrouping::group(run);
    // The row is named after the message that opened the run, so its id stays the same while later
    // messages join it.
    ASSERT_EQ(ids(rows), QStringList{QStringLiteral("tools:A")});
    const auto &row = rows.front();
    EXPECT_EQ(row.role, Tool);
    EXPECT_EQ(row.timestamp, Date(10));
    EXPECT_FALSE(row.eagerText());
    ASSERT_EQ(row.content().blockList().size(), 4u);
    // Blocks without a time stamp take their message's.
    std::vector<double> times;
    for (const auto &b : row.content().blockList())
        times.push_back(b.timestamp->secondsSince1970());
    // 12 is absent because it belonged to the blank message. The missing stamps must be filled in
    // during grouping, since the blocks no longer know their message once they share a row.
    EXPECT_EQ(times, (std::vector<double>{10, 11, 13, 14}));
    // Results add to the time span but not to the call count: two calls, and 14 - 10 = 4 seconds.
    EXPECT_EQ(ToolGrouping::headerSummary(row), QStringLiteral("2 tool calls · Bash 1 · Read 1 · 4s"));
}

TEST(ToolGrouping, SplitsMessagesAtThoughtsProseAndNotifications)
{
    struct Case {
        const char *name;
        std::vector<ChatMessage> messages;
        QStringList ids;
    };
    // The line break and spaces before the tag are deliberate: a notification is still recognised
    // after leading white space.
    const QString notification = QStringLiteral(
        "\n  <task-notification><summary>Build finished</summary><status>failed</status></task-notification>");
    // Within one message each kind of row numbers itself: the first takes the bare id, the next
    // "#1". Prose that ends a message after other parts were cut from it gets "#text" instead. For
    // call, text, call, text this gives "tools:m", "m", "tools:m#1", "m#text". A group opened by a
    // message whose role is already Tool keeps the id without a prefix. In the notification cases
    // the text alone does not decide: beside a tool result the same text stays prose, as "B#text".
    const std::vector<Case> cases{
        {"a visible thought splits a run",
         {message("A", Assistant, {call(QStringLiteral("Bash"))}), message("B", User, {result()}),
          message("C", Assistant, {thought(QStringLiteral("hmm")), call(QStringLiteral("Read"))})},
         {"tools:A", "thought:C", "tools:C"}},
        {"text before a call", {message("m", Assistant, {text(QStringLiteral("Let me look")), call(QStringLiteral("Read"))})},
         {"m", "tools:m"}},
        {"text after a call", {message("m", Assistant, {call(QStringLiteral("Read")), text(QStringLiteral("Done"))})},
         {"tools:m", "m#text"}},
        {"two thoughts", {message("m", Assistant, {thought(QStringLiteral("a")), thought(QStringLiteral("b"))})},
         {"thought:m", "thought:m#1"}},
        {"rows cut from one message get distinct ids",
         {message("m", Assistant,
                  {text(QStringLiteral("one")), call(QStringLiteral("Read")), text(QStringLiteral("two")),
                   thought(QStringLiteral("three"))})},
         {"m", "tools:m", "m#1", "thought:m"}},
        {"a second tool group of one message gets its own id",
         {message("m", Assistant,
                  {call(QStringLiteral("Read")), text(QStringLiteral("two")), call(QStringLiteral("Bash")),
                   text(QStringLiteral("end"))})},
         {"tools:m", "m", "tools:m#1", "m#text"}},
        {"a notification closes the group",
         {message("A", Assistant, {call(QStringLiteral("Bash"))}),
          ChatMessage(QStringLiteral("N"), User, MessageContent::text(notification)),
          message("C", Assistant, {call(QStringLiteral("Read"))})},
         {"tools:A", "event:N", "tools:C"}},
        {"a tool result is never a notification",
         {message("A", Assistant, {call(QStringLiteral("Bash"))}), message("B", User, {result(), text(notification)})},
         {"tools:A", "B#text"}},
        {"a tool message's group keeps its id", {message("T", Tool, {call(QStringLiteral("Bash"))})}, {"T"}},
        {"prose passes whole and ends the run",
         {message("A", Assistant, {call(QStringLiteral("Bash"))}),
          ChatMessage(QStringLiteral("P"), Assistant, MessageContent::text(QStringLiteral("ok"))),
          message("C", Assistant, {call(QStringLiteral("Read"))})},
         {"tools:A", "P", "tools:C"}},
        {"blank messages disappear",
         {ChatMessage(QStringLiteral("P"), User, MessageContent::text(QStringLiteral("\u00a0\n"))),
          message("E", Assistant, {})},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Compares ids and their order only. The content and other fields of the rows are covered
        // by MadeRowsCarryTheirFields.
        EXPECT_EQ(ids(ToolGrouping::group(c.messages)), c.ids);
    }
}

// One response of thousands of prose and call parts happens in long agent runs; every part needs its own id,
// found in one pass (the ids of one message must not be searched again for each part).
TEST(ToolGrouping, ManyPartsOfOneMessageGetDistinctIds)
{
    constexpr int kPairs = 2000;
    std::vector<ContentBlock> blocks;
    // Alternating the two kinds makes every block end the row before it, so nothing merges and
    // 2000 pairs must give 4000 rows.
    for (int i = 0; i < kPairs; ++i) {
        blocks.push_back(text(QStringLiteral("step")));
        blocks.push_back(call(QStringLiteral("Read")));
    }
    const std::vector<ChatMessage> messages{message("m", Assistant, std::move(blocks))};
    const auto rows = ToolGrouping::group(messages);
    ASSERT_EQ(rows.size(), size_t(2 * kPairs));
    const QStringList rowIds = ids(rows);
    // A set drops duplicates, so equal sizes prove that no id occurs twice.
    EXPECT_EQ(QSet<QString>(rowIds.begin(), rowIds.end()).size(), rowIds.size());
    EXPECT_EQ(rowIds.mid(0, 4), QStringList({"m", "tools:m", "m#1", "tools:m#1"}));
    // The first tool row has no suffix and the second has "#1", so the last of 2000 ends in
    // "#1999".
    EXPECT_EQ(rowIds.last(), QStringLiteral("tools:m#%1").arg(kPairs - 1));
}

TEST(ToolGrouping, MadeRowsCarryTheirFields)
{
    TokenUsage usage;
    usage.outputTokens = 7;
    // Fills every constructor argument, so that a field wrongly copied or wrongly lost shows up
    // when whole rows are compared below.
    ChatMessage source(QStringLiteral("m"), Assistant,
                       MessageContent::blocks({text(QStringLiteral("see")), block("image"), thought(QStringLiteral("x")),
                                               call(QStringLiteral("Read"), Date(99))}),
                       Date(5), QStringLiteral("model-a"), 0.5, usage, QStringLiteral("parent"),
                       QStringLiteral("overloaded"));
    const auto rows = ToolGrouping::group(std::vector{source});
    ASSERT_EQ(rows.size(), 3u);

    // The prose row keeps nearly everything of its source, including the image block next to the
    // text. Only the last argument, "overloaded", is not carried over.
    const ChatMessage expectedText(QStringLiteral("m"), Assistant,
                                   MessageContent::blocks({text(QStringLiteral("see")), block("image")}), Date(5),
                                   QStringLiteral("model-a"), 0.5, usage, QStringLiteral("parent"));
    EXPECT_EQ(rows[0], expectedText);
    // A thought row keeps the time and the model of its message, but not the usage or the parent,
    // so those values appear on one row only.
    EXPECT_EQ(rows[1], ChatMessage(QStringLiteral("thought:m"), Tool, MessageContent::blocks({thought(QStringLiteral("x"))}),
                                   Date(5), QStringLiteral("model-a")));
    // The row's time is the message's 5, while the call inside keeps its own 99. A stamp that a
    // block already has is not overwritten, and the model is not carried either.
    EXPECT_EQ(rows[2], ChatMessage(QStringLiteral("tools:m"), Tool,
                                   MessageContent::blocks({call(QStringLiteral("Read"), Date(99))}), Date(5)));

    const QString notification = QStringLiteral(
        "<task-notification><summary>Build finished</summary><status>failed</status></task-notification>");
    const auto events = ToolGrouping::group(
        std::vector{ChatMessage(QStringLiteral("N"), User, MessageContent::text(notification), Date(8))});
    // The made block shows the summary and status joined in its text and keeps the whole original
    // markup in its content, so nothing of the message is lost.
    ContentBlock event = block("notification");
    event.text = QStringLiteral("Build finished · failed");
    event.content = MessageContent::text(notification);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], ChatMessage(QStringLiteral("event:N"), Tool, MessageContent::blocks({event}), Date(8)));
    EXPECT_TRUE(isNotification(events[0]));
}

TEST(ToolGrouping, RowKinds)
{
    ContentBlock notice = block("kestrune.notice");
    struct Case {
        const char *name;
        ChatMessage row;
        bool notification, thinking, isNoticeRow, activity;
    };
    // A notification is known by its block whatever the role, but a thought counts only in a Tool
    // row. Tool activity is what remains: a Tool row that is none of the other three kinds, even
    // one with no blocks. The last case holds the word "notification" as text, which must not be
    // taken for a block type.
    const Case cases[] = {
        {"notification of any role", message("n", User, {block("notification")}), true, false, false, false},
        {"thought", message("t", Tool, {thought(QStringLiteral("x"))}), false, true, false, false},
        {"thought outside a tool row", message("t", Assistant, {thought(QStringLiteral("x"))}), false, false, false, false},
        {"notice", message("c", Tool, {notice}), false, false, true, false},
        {"tool group", message("g", Tool, {call(QStringLiteral("Bash"))}), false, false, false, true},
        {"tool row without blocks", message("e", Tool, {}), false, false, false, true},
        {"tool row of text", ChatMessage(QStringLiteral("x"), Tool, MessageContent::text(QStringLiteral("notification"))),
         false, false, false, true},
    };
    // Asks all four questions about each row, so a row that answers to two kinds at once fails
    // too.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isNotification(c.row), c.notification);
        EXPECT_EQ(isThinking(c.row), c.thinking);
        EXPECT_EQ(isNotice(c.row), c.isNoticeRow);
        EXPECT_EQ(isToolActivity(c.row), c.activity);
    }
}

TEST(ToolGrouping, ToolHeaders)
{
    // Five different names, with Read used twice. Read leads by count, the next three follow in
    // order of appearance, and Write, the fifth name, goes into "+1 more".
    std::vector<ContentBlock> six;
    for (const char *name : {"Read", "Read", "Bash", "Grep", "Edit", "Write"})
        six.push_back(call(QString::fromUtf8(name)));
    // A server_tool_use block counts as a call just like tool_use, and without a name it is listed
    // as "tool".
    ContentBlock unnamed = block("server_tool_use");

    struct Case {
        const char *name;
        std::vector<ContentBlock> blocks;
        QString summary;
    };
    // In the tie, Bash reaches two calls at the third block and Grep only at the fourth, yet Grep
    // comes first because it appeared first. The last case takes its time from the two calls
    // alone, 125 - 0 seconds, as the failed results have no stamp.
    const std::vector<Case> cases{
        {"more than four names", six, QStringLiteral("6 tool calls · Read 2 · Bash 1 · Grep 1 · Edit 1 · +1 more")},
        {"equal counts keep first appearance",
         {call(QStringLiteral("Grep")), call(QStringLiteral("Bash")), call(QStringLiteral("Bash")), call(QStringLiteral("Grep"))},
         QStringLiteral("4 tool calls · Grep 2 · Bash 2")},
        {"a call without name", {unnamed}, QStringLiteral("1 tool call · tool 1")},
        {"results only, one failed", {result(true), result()}, QStringLiteral("0 tool calls · 1 error")},
        {"errors on any block", {call(QStringLiteral("Bash"), Date(0)), result(true), result(true), call(QStringLiteral("Bash"), Date(125))},
         QStringLiteral("2 tool calls · Bash 2 · 2 errors · 2min 5s")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto row = ChatMessage(QStringLiteral("g"), Tool, MessageContent::blocks(c.blocks));
        EXPECT_EQ(ToolGrouping::headerSummary(row), c.summary);
        const auto state = ToolGrouping::header(row);
        EXPECT_FALSE(state.icon);
        EXPECT_FALSE(state.complete);
    }
}

TEST(ToolGrouping, ThoughtNoticeAndNotificationHeaders)
{
    using Header = ToolGrouping::Header;
    // The length is chosen to tell the two ways of counting apart: a limit of 400 code units would
    // cut this text, a limit of 400 characters must not.
    const QString fourHundred = QString(399, u'a') + QStringLiteral("e\u0301"); // 401 units, 400 characters
    const auto thinking = [](const QString &value) { return message("t", Tool, {thought(value)}); };
    // The closing true says that the header already shows the whole thought. Collapsing white
    // space does not count as losing text.
    EXPECT_EQ(ToolGrouping::header(thinking(QStringLiteral("  one\n\n two\tthree "))),
              (Header{QStringLiteral("one two three"), 0, std::nullopt, QStringLiteral("brain"), true}));
    EXPECT_EQ(ToolGrouping::header(thinking(fourHundred)),
              (Header{fourHundred, 0, std::nullopt, QStringLiteral("brain"), true}));
    // One character more makes 401: the first 400 stay, an ellipsis follows, and the flag turns
    // false because part of the thought is missing from the header.
    EXPECT_EQ(ToolGrouping::header(thinking(fourHundred + u'b')),
              (Header{fourHundred + u'…', 0, std::nullopt, QStringLiteral("brain"), false}));

    // A notice reuses general block fields: the name becomes the header text, the id becomes the
    // icon, and the preview is what command() returns.
    ContentBlock notice = block("kestrune.notice");
    notice.name = QStringLiteral("Compacted");
    notice.id = QStringLiteral("arrow.triangle");
    notice.preview = QStringLiteral("summary line");
    const auto noticeRow = message("n", Tool, {notice});
    EXPECT_EQ(ToolGrouping::header(noticeRow),
              (Header{QStringLiteral("Compacted"), 0, std::nullopt, QStringLiteral("arrow.triangle"), false}));
    // Without a name the text falls back to "Notice", and without an id there is no icon.
    EXPECT_EQ(ToolGrouping::header(message("n", Tool, {block("kestrune.notice")})),
              (Header{QStringLiteral("Notice"), 0, std::nullopt, std::nullopt, false}));
    EXPECT_EQ(ToolGrouping::command(noticeRow), QStringLiteral("summary line"));

    const auto event = message("e", Tool, {block("notification")});
    EXPECT_EQ(ToolGrouping::header(event), (Header{QStringLiteral("Background task update"), 0, {}, {}, false}));
    EXPECT_FALSE(ToolGrouping::command(event));
    EXPECT_FALSE(ToolGrouping::command(thinking(QStringLiteral("x"))));
}

TEST(ToolGrouping, CommandAndInputSummary)
{
    // Given with a trailing slash, yet "/home/mel" without one must still shorten to "~" below, so
    // the slash may not take part in the comparison.
    ToolGrouping::setHomePath(QStringLiteral("/home/mel/"));
    const auto bash = [](AnyCodable::Object input) {
        return withInput(call(QStringLiteral("Bash")), std::move(input));
    };
    const auto str = [](const char *value) { return AnyCodable(QString::fromUtf8(value)); };
    struct Case {
        const char *name;
        AnyCodable::Object input;
        std::optional<QString> summary;
    };
    // Keys have a fixed order: command is tried before file_path, and description before prompt,
    // wherever they stand in the input. An empty or non-text value lets the search go on, but one
    // of only spaces ends it with no summary. The home folder is replaced only at the very start
    // and only as a whole path part, so "/home/melanie/x" stays as it is.
    const std::vector<Case> cases{
        {"collapsed", {{"command", str("  ls   -la\n  /tmp ")}}, QStringLiteral("ls -la /tmp")},
        {"blank stops the search", {{"command", str("   ")}, {"file_path", str("/etc/hosts")}}, std::nullopt},
        {"empty and non-text are passed over", {{"command", str("")}, {"file_path", AnyCodable(3.0)}, {"path", str("/etc")}},
         QStringLiteral("/etc")},
        {"home folder", {{"file_path", str("/home/mel/src/a.cpp")}}, QStringLiteral("~/src/a.cpp")},
        {"home itself", {{"path", str("/home/mel")}}, QStringLiteral("~")},
        {"a longer name is not home", {{"path", str("/home/melanie/x")}}, QStringLiteral("/home/melanie/x")},
        {"home only at the start", {{"command", str("cat /home/mel/x")}}, QStringLiteral("cat /home/mel/x")},
        {"later keys", {{"prompt", str("write tests")}, {"description", str("Plan")}}, QStringLiteral("Plan")},
        {"no key", {{"other", str("x")}}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts a result before the Bash call and a call without input after it, so the summary
        // must come from the right block and not simply from the first or last one.
        const auto row = message("g", Tool, {result(), bash(c.input), call(QStringLiteral("Read"))});
        EXPECT_EQ(ToolGrouping::command(row), c.summary);
    }
    // A command of megabytes: the header gets its first kHeaderTextLimit characters, an emoji counting as one.
    const QString emoji = QStringLiteral("\U0001F600");
    // Each emoji takes two code units, so a cut made by units at the limit would fall in the
    // middle of one. Counted by characters, the letters and a single emoji fill the limit exactly.
    const QString longCommand = QString(ToolGrouping::kHeaderTextLimit - 1, u'a') + emoji.repeated(100'000);
    const auto cut = ToolGrouping::command(message("g", Tool, {bash({{"command", AnyCodable(longCommand)}})}));
    EXPECT_EQ(cut, QString(ToolGrouping::kHeaderTextLimit - 1, u'a') + emoji + u'\u2026');
    ContentBlock longNotice = block("kestrune.notice");
    longNotice.preview = longCommand;
    EXPECT_EQ(ToolGrouping::command(message("n", Tool, {longNotice})), cut);

    // The input is a bare string and not an object, so there are no keys to look up and no command
    // comes back.
    ContentBlock notObject = call(QStringLiteral("Bash"));
    notObject.input = str("ls");
    EXPECT_FALSE(ToolGrouping::command(message("g", Tool, {notObject})));
    EXPECT_FALSE(ToolGrouping::command(message("g", Tool, {result()})));
    // With no home path the shortening is off, and the same folder comes back in full. This also
    // keeps the setting from reaching tests that run later.
    ToolGrouping::setHomePath(QString());
    EXPECT_EQ(ToolGrouping::command(message("g", Tool, {bash({{"path", str("/home/mel")}})})), QStringLiteral("/home/mel"));
}

TEST(ToolGrouping, Durations)
{
    struct Case {
        double seconds;
        std::optional<QString> text;
    };
    // Less than one second gives no text, tested before rounding: 0.99 would otherwise become
    // "1s". Rounding then comes before the split into units, so 59.5 turns into 60 and reads "1min
    // 0s", never "60s". From an hour on the seconds are dropped: 7322 is 2 hours and 122 seconds,
    // shown as "2h 2min". The huge value is capped, since 277777777777h 46min is what 1e15 seconds
    // come to.
    const Case cases[] = {
        {0.4, std::nullopt},  {0.99, std::nullopt}, {-5, std::nullopt},
        {std::nan(""), std::nullopt}, {1.0, QStringLiteral("1s")}, {42.5, QStringLiteral("43s")},
        {59.5, QStringLiteral("1min 0s")}, {125, QStringLiteral("2min 5s")}, {3599.4, QStringLiteral("59min 59s")},
        {3600, QStringLiteral("1h 0min")}, {7322, QStringLiteral("2h 2min")}, {1e300, QStringLiteral("277777777777h 46min")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ToolGrouping::formatDuration(c.seconds), c.text) << c.seconds;

    // Earliest to latest, in any order; blocks without a time stamp do not count.
    const auto row = message("g", Tool, {call(QStringLiteral("a"), Date(104.4)), result(), call(QStringLiteral("b"), Date(100))});
    EXPECT_EQ(ToolGrouping::duration(row), QStringLiteral("4s"));
    EXPECT_FALSE(ToolGrouping::duration(message("g", Tool, {result()})));
}

TEST(ToolGrouping, FirstLine)
{
    struct Case {
        const char *name;
        const char16_t *text;
        std::optional<QString> line;
    };
    // Blank lines and fences at the start of a line are skipped, with or without a language name.
    // An indented fence is ordinary text. A line feed right after a carriage return does not end
    // the line but collapses to a space like other white space, and so does U+2028.
    const Case cases[] = {
        {"after blanks and a fence", u"\n  \n```swift\n  let   x =\t1 \nnext", QStringLiteral("let x = 1")},
        {"only blanks and fences", u"\n```\n \n```", std::nullopt},
        {"indented fence is a line", u"  ```\nx", QStringLiteral("```")},
        {"CR LF ends no line", u"one\r\ntwo", QStringLiteral("one two")},
        {"empty", u"", std::nullopt},
        {"unicode spaces", u"\u3000a\u00a0b\u2028c", QStringLiteral("a b c")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToolGrouping::firstLine(QString::fromUtf16(c.text)), c.line);
    }
}

} // namespace
} // namespace kestrune
