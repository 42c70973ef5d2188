/*
 * Checks the heights of chat rows, from plain arithmetic up to the helpers that decide what to
 * measure and when. The first tests hand ChatRowLayout a message and a content height directly, so
 * the expected sums need no rendering. The ChatRowHeights test shares one MessageRenderCache with
 * the object under test and writes heights into it between calls, so its steps depend on their
 * order. The last three tests drive RenderPrefetchWindow, PendingHeightChanges and
 * HeightPrefetchQueue as small state machines, where one call's effect shows in a later call's
 * result.
 */
#include "chat/row_heights.h"

#include "chat/tool_header_metrics.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using ChatRowLayout::Kind;

ContentBlock block(const char *type)
{
    ContentBlock result;
    result.type = QString::fromUtf8(type);
    return result;
}

ChatMessage text(const char *id, MessageRole role, const QString &value)
{
    return ChatMessage(QString::fromUtf8(id), role, MessageContent::text(value));
}

// Gives each call a result block that names the call's id, so the two pair up. Ids count from c0,
// which makes call:c0 in the height test the key of the first call. With 0 calls the message has
// no blocks.
ChatMessage toolRun(const char *id, int calls)
{
    std::vector<ContentBlock> blocks;
    for (int index = 0; index < calls; ++index) {
        auto call = block("tool_use");
        call.id = QStringLiteral("c%1").arg(index);
        call.name = QStringLiteral("Bash");
        blocks.push_back(call);
        auto result = block("tool_result");
        result.toolUseId = *call.id;
        blocks.push_back(result);
    }
    return ChatMessage(QString::fromUtf8(id), MessageRole::Tool, MessageContent::blocks(std::move(blocks)));
}

// ToolHeaderMetrics::lineCount caches per id and block count, so a thought of another length needs
// an id of its own. Under the default id the 300-character row could be given the line count of
// the short one.
ChatMessage thinkingRow(const QString &thought, const QString &id = QStringLiteral("thought:t"))
{
    auto thinking = block("thinking");
    thinking.thinking = thought;
    return ChatMessage(id, MessageRole::Tool, MessageContent::blocks({thinking}));
}

ChatMessage userWithImage()
{
    return ChatMessage(QStringLiteral("img"), MessageRole::User, MessageContent::blocks({block("image")}));
}

TEST(ChatRowLayout, KindsAndTextWidths)
{
    // A system message takes the assistant kind. The last two messages both have
    // MessageRole::Tool, so what separates Tool from ToolRun is not the role.
    EXPECT_EQ(ChatRowLayout::kind(text("u", MessageRole::User, "a")), Kind::User);
    EXPECT_EQ(ChatRowLayout::kind(text("s", MessageRole::System, "a")), Kind::Assistant);
    EXPECT_EQ(ChatRowLayout::kind(thinkingRow(QStringLiteral("hm"))), Kind::Tool);
    EXPECT_EQ(ChatRowLayout::kind(toolRun("r", 1)), Kind::ToolRun);

    struct Case {
        const char *name;
        Kind kind;
        qreal rowWidth, naturalWidth, expected;
    };
    // A user text at 1000 may be 0.78 * 1000 - 28 = 752 wide at most; at 150 the same sum gives
    // 89, so the limit of 120 takes over. A tool run at 100 starts from the assistant minimum of
    // 120 and loses 24, which leaves 96.
    const Case cases[] = {
        {"a narrow user text widens to 40", Kind::User, 1000, 10, 40},
        {"a wide user text stops at 0.78 w - 28", Kind::User, 1000, 2000, 752},
        {"halves round away from zero", Kind::User, 1000, 333.5, 334},
        {"the user upper limit is never below 120", Kind::User, 150, 2000, 120},
        {"a natural width inside the limits is kept", Kind::User, 1000, 333.4, 333},
        {"assistant text never below 120", Kind::Assistant, 100, 0, 120},
        {"assistant text never above 820", Kind::Assistant, 2000, 0, 820},
        {"tool runs are 24 narrower", Kind::ToolRun, 100, 0, 96},
        {"tool rows too", Kind::Tool, 600, 0, 544},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChatRowLayout::textWidth(c.kind, c.rowWidth, c.naturalWidth), c.expected);
    }
}

TEST(ChatRowLayout, RowHeightsPerKind)
{
    const qreal meta = ChatRowLayout::metaLineHeight();
    // With a height of 0, a row that forgot its meta line would still match the sums below.
    ASSERT_GT(meta, 0);
    const ToolCallKeys none;
    const auto user = text("u", MessageRole::User, QStringLiteral("hi"));
    const auto image = userWithImage();
    struct Case {
        const char *name;
        ChatMessage message;
        qreal content;
        bool expanded;
        qreal expected;
    };
    // An image raises both user limits by the same 126: the threshold from 108 to 234 and the
    // folded part from 72 to 198. The 22 for the button depends on the content height and not on
    // the expanded flag, so the text of 108.5 pays it when open as well.
    const Case cases[] = {
        {"user text of exactly 108 does not fold", user, 108, false, 108 + 29 + meta},
        {"user text of 108.5 folds to 72 and the button", user, 108.5, false, 72 + 22 + 29 + meta},
        {"an unfolded long user text shows all of it", user, 108.5, true, 108.5 + 22 + 29 + meta},
        {"with an image the threshold is 234", image, 234, false, 234 + 29 + meta},
        {"and the folded part 198", image, 235, false, 198 + 22 + 29 + meta},
        {"assistant", text("a", MessageRole::Assistant, "x"), 50, false, 50 + 11 + meta},
        {"system rows look like assistant rows", text("s", MessageRole::System, "x"), 50, false, 50 + 11 + meta},
        {"a tool run with its last call closed", toolRun("r", 2), 40, false, 40 + 22 + 3 + meta},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(ChatRowLayout::rowHeight(c.message, c.content, 800, c.expanded, none), c.expected);
    }

    const auto run = toolRun("r", 2);
    const auto last = ToolGroupRenderer::lastToggleKey(run);
    // The key is dereferenced on the next line, so the test has to stop here if the run has none.
    ASSERT_TRUE(last);
    // Opening the last call replaces the 22 by 36, so the row grows by 14. The key of the first
    // call leaves the row at its closed height.
    EXPECT_DOUBLE_EQ(ChatRowLayout::rowHeight(run, 40, 800, false, {*last}), 40 + 36 + 3 + meta);
    EXPECT_DOUBLE_EQ(ChatRowLayout::rowHeight(run, 40, 800, false, {QStringLiteral("call:c0")}), 40 + 22 + 3 + meta);

    // A folded tool row is its header alone; unfolded its text follows 6 + 24 below, with no meta line.
    const auto thought = thinkingRow(QStringLiteral("Short thought"));
    const qreal header = ChatRowLayout::toolRowHeight(thought, false, 800);
    EXPECT_EQ(header, 26);
    // A header too wide for its row takes a second line.
    EXPECT_EQ(ChatRowLayout::toolRowHeight(thinkingRow(QString(300, u'x'), QStringLiteral("thought:long")), false, 800),
              26 + ToolHeaderMetrics::lineHeight());
    // The content height of 300 plays no part while the row is folded: 26 + 8 = 34. Unfolded, the
    // row adds 30 and the whole content, 364 in all.
    EXPECT_DOUBLE_EQ(ChatRowLayout::rowHeight(thought, 300, 800, false, none), header + 8);
    EXPECT_DOUBLE_EQ(ChatRowLayout::rowHeight(thought, 300, 800, true, none), header + 8 + 30 + 300);
}

TEST(ChatRowLayout, EstimatesCountLinesWithoutLayout)
{
    const qreal meta = ChatRowLayout::metaLineHeight();
    // At 800 points a line holds trunc((0.9 * 800 - 48) / 7) = 96 characters.
    struct Case {
        const char *name;
        QString text;
        qreal content;
    };
    // 200 characters at 96 a line need three lines, so 54 points. The text of 96 * 700 characters
    // would need 700 lines, but counting ends at 600, which caps the estimate at 10800.
    const Case cases[] = {
        {"an empty text is one line", QString(), 18},
        {"a line break ends a line", QStringLiteral("a\nb"), 2 * 18},
        {"long lines wrap", QString(200, u'x'), 3 * 18},
        {"a character is a code point, not a unit", QString(96, u'é') + QStringLiteral("😀"), 2 * 18},
        {"at most 600 lines", QStringLiteral("line\n").repeated(10000), 600 * 18},
        {"a single huge line stops at 600 lines", QString(96 * 700, u'x'), 600 * 18},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = text("a", MessageRole::Assistant, c.text);
        EXPECT_DOUBLE_EQ(ChatRowLayout::estimatedContentHeight(message, 800), c.content);
        // The estimate adds the same 11 and meta line as a measured assistant row, so a later
        // measurement changes the content part alone.
        EXPECT_DOUBLE_EQ(ChatRowLayout::estimatedHeight(message, 800, false, {}), c.content + 11 + meta);
    }
    // A run counts 19 for each call but never less than one call, so an empty run still has a
    // height. The image message is one line of 18 plus the 126 that an image also adds to the fold
    // limits.
    EXPECT_DOUBLE_EQ(ChatRowLayout::estimatedContentHeight(toolRun("r", 0), 800), 19);
    EXPECT_DOUBLE_EQ(ChatRowLayout::estimatedContentHeight(toolRun("r", 3), 800), 3 * 19);
    EXPECT_DOUBLE_EQ(ChatRowLayout::estimatedContentHeight(userWithImage(), 800), 18 + 126);
}

// The tests pass their rows in directly and create no file at this path.
const Agent::Session kSession(std::nullopt, QStringLiteral("s"), QStringLiteral("/t/s.jsonl"), QStringLiteral("p"),
                              Date(), Agent::ProviderType::Claude);
const Agent::Project kProject(QStringLiteral("p"), QStringLiteral("/t"));

TEST(ChatRowHeights, RenderedThenRememberedThenEstimated)
{
    const auto cache = MessageRenderCache::create();
    const ChatRowHeights heights(cache);
    const std::vector<ChatMessage> rows{text("a", MessageRole::Assistant, QStringLiteral("Some *words*"))};
    const ChatTranscript transcript(kSession, kProject, rows);
    const auto &message = transcript.messages()[0];
    const qreal meta = ChatRowLayout::metaLineHeight();

    // A row width of 0 gives a flat 80. At 800 nothing has been rendered or remembered yet, so the
    // estimate answers.
    EXPECT_EQ(heights.heightOfRow(transcript, 0, 0, {}), 80);
    EXPECT_DOUBLE_EQ(heights.heightOfRow(transcript, 0, 800, {}), ChatRowLayout::estimatedHeight(message, 800, false, {}));

    // A remembered height belongs to a render key and a row width: the 40 set for 800 is used at
    // 800, while 600 still gets the estimate.
    cache->setMeasuredHeight(40, transcript.renderKeys()[0], 800);
    EXPECT_DOUBLE_EQ(heights.heightOfRow(transcript, 0, 800, {}), 40 + 11 + meta);
    EXPECT_DOUBLE_EQ(heights.heightOfRow(transcript, 0, 600, {}), ChatRowLayout::estimatedHeight(message, 600, false, {}));

    // A rendering made now starts with the remembered height at its text width.
    const auto rendered = heights.rendered(transcript, 0, 800);
    ASSERT_TRUE(rendered);
    const qreal textWidth = ChatRowHeights::rowTextWidth(message, *rendered, 800);
    EXPECT_EQ(rendered->heightCache.value(textWidth), 40);
    EXPECT_FALSE(heights.rendered(transcript, 1, 800));

    // A new measurement wins and is remembered for the next rendering of the key.
    rendered->heightCache.insert(textWidth, 55);
    EXPECT_DOUBLE_EQ(heights.heightOfRow(transcript, 0, 800, {}), 55 + 11 + meta);
    heights.storeMeasuredHeight(transcript, 0, *rendered, 800);
    EXPECT_EQ(cache->measuredHeight(transcript.renderKeys()[0], 800), 55);
}

TEST(RenderPrefetchWindow, StepsUpThreeHundredRowsAtATime)
{
    std::vector<ChatMessage> rows;
    for (int index = 0; index < 5000; ++index)
        rows.push_back(text("m", MessageRole::Assistant, QString::number(index)));
    const ChatTranscript transcript(kSession, kProject, rows);
    RenderPrefetchWindow window;
    // Reset takes the last 300 of the 5000 rows, from 4700 on. A step is due only for a row less
    // than 100 below the window's top: 4800 is exactly 100 away and yields nothing, 4799 is 99
    // away and extends.
    EXPECT_EQ(window.reset(&transcript).size(), 300u);
    EXPECT_EQ(window.from(), 4700);
    EXPECT_TRUE(window.extend(transcript, 4800).empty());
    const auto next = window.extend(transcript, 4799);
    ASSERT_EQ(next.size(), 300u);
    // Each text is its row's index, so this shows the order: the row just above the old top comes
    // first.
    EXPECT_EQ(next.front().second.text(), QStringLiteral("4699"));
    EXPECT_EQ(window.from(), 4400);
    // 4400 is 14 steps of 300 with 200 rows left over, so the last step is a short one. Once row 0
    // is reached nothing is left to hand out.
    while (window.from() > 0)
        EXPECT_FALSE(window.extend(transcript, 0).empty());
    EXPECT_TRUE(window.extend(transcript, 0).empty());
    EXPECT_TRUE(window.reset(nullptr).empty());
    EXPECT_FALSE(window.from());
}

TEST(PendingHeightChanges, OneBatchPerTurnWithItsAnchor)
{
    PendingHeightChanges pending;
    // Only the note that starts a batch returns true, so a caller can schedule one take for all of
    // them. Row 5 is noted twice and row 40 lies beyond the 10 rows, which leaves 2 and 5 in row
    // order. The anchor 7 noted with row 2 wins over the held row 3.
    EXPECT_TRUE(pending.note(5));
    EXPECT_FALSE(pending.note(2, 7));
    EXPECT_FALSE(pending.note(5));
    EXPECT_FALSE(pending.note(40));
    const auto batch = pending.take(10, 3);
    EXPECT_EQ(batch.rows, (std::vector<int>{2, 5}));
    EXPECT_EQ(batch.anchorRow, 7);
    EXPECT_TRUE(pending.isEmpty());
    EXPECT_TRUE(pending.take(10, 3).rows.empty());

    // Without a noted anchor the held row stays still; an anchor beyond the rows is none.
    EXPECT_TRUE(pending.note(1));
    EXPECT_EQ(pending.take(10, 3).anchorRow, 3);
    pending.note(1, 12);
    EXPECT_FALSE(pending.take(10, std::nullopt).anchorRow);
}

TEST(HeightPrefetchQueue, MeasuresNearRowsWithinItsBudget)
{
    HeightPrefetchQueue queue;
    // Acceptance goes by the distance between the two rows, in either direction: 200 is near
    // enough, 201 is not, and row 0 is 150 away from row 150.
    EXPECT_TRUE(queue.offer(300, 100));
    EXPECT_FALSE(queue.offer(301, 100));
    EXPECT_TRUE(queue.offer(5000, 4900));
    EXPECT_TRUE(queue.offer(0, 150));
    std::vector<int> measured;
    const auto measure = [&](int row) { measured.push_back(row); };
    // The first row is always done, however small the budget.
    EXPECT_EQ(queue.run(1000, measure, std::chrono::milliseconds(0)), (std::vector<int>{300}));
    // A row beyond the transcript is dropped unmeasured.
    EXPECT_EQ(queue.run(1000, measure), (std::vector<int>{0}));
    EXPECT_TRUE(queue.isEmpty());
    // Rows are measured in the order they were offered, and a row once taken is not measured again
    // by the second run.
    EXPECT_EQ(measured, (std::vector<int>{300, 0}));
}

} // namespace
} // namespace kestrune
