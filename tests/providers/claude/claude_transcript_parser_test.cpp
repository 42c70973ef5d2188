/*
 * Checks how lines of a Claude transcript become chat messages. One test converts a whole fixture
 * transcript and checks the ids and fields of the result; the others feed hand-written lines to
 * the converter for single cases. A line first meets a cheap filter on its leading bytes, and what
 * the filter leaves is decoded in full and may still give no message. Peer messages and system
 * notes come out as notices with the Tool role and a prefixed id, so ids and roles are checked
 * together.
 */
#include "providers/claude/claude_transcript_parser.h"

#include "kestrune_fixtures.h"

#include "base/background_work.h"
#include "model/timestamp.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace kestrune {
namespace {

// Gives empty bytes if the file cannot be opened. The failure is recorded with EXPECT because
// ASSERT needs a function that returns void.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(KESTRUNE_FIXTURES "/home/.claude/projects/-srv-kestrune-demo-my-app/") +
               QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// The result is dereferenced unchecked, so pass only stamps that parse.
Date at(const char *stamp)
{
    return *parseTimestamp(std::string_view(stamp));
}

// Returns a reference into the message, which has to outlive it. The size check records a failure
// but does not stop, so the message must have at least one block.
const ContentBlock &onlyBlock(const ChatMessage &message)
{
    const auto &blocks = message.content().blockList();
    EXPECT_EQ(blocks.size(), 1u);
    return blocks.front();
}

TEST(ClaudeTranscript, ConvertsEveryKindOfLineInTheFixture)
{
    const auto messages = ClaudeTranscript::messages(fixture("5e55a0a1-0000-4000-8000-00000000000a.jsonl"));

    QStringList ids;
    for (const auto &message : messages)
        ids << message.id;
    // Dropped: the snapshot, turn_duration, a task reminder, the summary and a truncated last line.
    EXPECT_EQ(ids, QStringList({"u-1", "a-1", "u-2", "u-3", "notice:u-4", "notice:s-2", "a-2", "notice:q-1", "q-2"}));
    // ASSERT, because the indexed checks below reach up to messages[8].
    ASSERT_EQ(messages.size(), 9u);

    const ChatMessage &prompt = messages[0];
    EXPECT_EQ(prompt.role, MessageRole::User);
    EXPECT_EQ(prompt.text(), QStringLiteral("Why is the parser slow?"));
    EXPECT_EQ(prompt.timestamp, at("2026-03-01T10:00:00Z"));
    EXPECT_FALSE(prompt.parentId);

    const ChatMessage &answer = messages[1];
    EXPECT_EQ(answer.role, MessageRole::Assistant);
    EXPECT_EQ(answer.model, QStringLiteral("claude-opus-4"));
    EXPECT_EQ(answer.costUSD, 0.25);
    EXPECT_EQ(answer.parentId, QStringLiteral("u-1"));
    EXPECT_EQ(answer.timestamp, at("2026-03-01T10:00:01.5Z"));
    ASSERT_EQ(answer.content().blockList().size(), 3u);
    EXPECT_EQ(answer.content().blockList()[0].visibleThinking(), QStringLiteral("Look at the loop."));
    EXPECT_EQ(answer.content().blockList()[1].text, QStringLiteral("Let me read it."));
    EXPECT_TRUE(answer.content().blockList()[2].isToolCall());
    EXPECT_FALSE(answer.eagerText()); // tool rows assemble their text when read
    ASSERT_TRUE(answer.usage);
    EXPECT_EQ(answer.usage->inputTokens, 10);
    // The response's own id wins over whatever id the stored counts carried.
    EXPECT_EQ(answer.usage->messageId, QStringLiteral("msg_1"));

    // A tool result arrives on a user line; the block's tool use id ties it to the call in the
    // answer before it.
    const ContentBlock &result = onlyBlock(messages[2]);
    EXPECT_TRUE(result.isToolResult());
    EXPECT_EQ(result.toolUseId, QStringLiteral("toolu_1"));
    EXPECT_EQ(result.isError, true);

    const auto &imageBlocks = messages[3].content().blockList();
    ASSERT_EQ(imageBlocks.size(), 2u);
    ASSERT_TRUE(imageBlocks[0].source);
    EXPECT_EQ(imageBlocks[0].source->mediaType, QStringLiteral("image/png"));
    // An image adds the placeholder "[Image]" to the text, on a line of its own before the text
    // block.
    EXPECT_EQ(messages[3].text(), QStringLiteral("[Image]\nThis screenshot"));

    EXPECT_EQ(messages[4].role, MessageRole::Tool);
    EXPECT_EQ(onlyBlock(messages[4]).name, QStringLiteral("System reminder"));
    EXPECT_EQ(onlyBlock(messages[5]).name, QStringLiteral("Info"));

    // An API failure is still an ordinary message with text; the kind of error is kept apart in
    // apiError.
    EXPECT_EQ(messages[6].apiError, QStringLiteral("unknown"));
    EXPECT_EQ(messages[6].text(), QStringLiteral("API Error: Connection error."));

    // A queued message from another agent becomes a notice. Its title joins the sender's name and
    // the first line of the body, the whole body stays in the text, and the link records who sent
    // it and under which message id.
    const ContentBlock &peer = onlyBlock(messages[7]);
    EXPECT_EQ(messages[7].role, MessageRole::Tool);
    EXPECT_EQ(peer.type, QStringLiteral("kestrune.notice"));
    EXPECT_EQ(peer.name, QStringLiteral("Message from reviewer · Check line 4"));
    EXPECT_EQ(peer.text, QStringLiteral("Check line 4\nthen line 9")); // the origin's body, not the prompt
    EXPECT_EQ(peer.id, QStringLiteral("bubble.left"));
    ASSERT_TRUE(peer.link);
    EXPECT_EQ(peer.link->agent, QStringLiteral("agent-r1"));
    EXPECT_EQ(peer.link->msgId, QStringLiteral("m-7"));
    EXPECT_EQ(peer.link->timestamp, at("2026-03-01T10:00:08Z"));

    // Queued text that did not come from a peer is an ordinary user message under its own id,
    // without the "notice:" prefix.
    EXPECT_EQ(messages[8].role, MessageRole::User);
    EXPECT_EQ(messages[8].eagerText(), QStringLiteral("also run the tests"));
    EXPECT_EQ(messages[8].parentId, QStringLiteral("q-1"));
}

// As for every reader of lines: an index build at low priority reads a long transcript slowly on a loaded machine,
// and the quit waits for it; once the quit has begun the reading stops, and what it read is dropped.
TEST(ClaudeTranscriptDeathTest, ReadsNothingOnceTheQuitHasBegun)
{
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if one line gave a message before the quit, the background work
    // stopped within 60 seconds, and three lines gave nothing afterwards. The reading before the
    // quit shows that the empty result is not due to a bad line. _Exit ends the child at once,
    // without running static destructors.
    EXPECT_EXIT(
        {
            const QByteArray line = R"({"type":"user","uuid":"u","message":{"role":"user","content":"hi"}})" "\n";
            const bool readBefore = ClaudeTranscript::messages(line).size() == 1;
            const bool stopped = BackgroundWork::shared().stopAll(std::chrono::seconds(60)).isEmpty();
            std::_Exit(readBefore && stopped && ClaudeTranscript::messages(line.repeated(3)).empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ClaudeTranscript, PreFilterJudgesOnlyCompactLeadingTypes)
{
    const QByteArray longType = R"({"type":")" + QByteArray(64, 'x') + R"(","a":1})";
    struct Case {
        const char *name;
        QByteArray line;
        bool skipped;
    };
    // True means the line can be dropped undecoded; false only means the filter cannot tell, and
    // the full decoding decides. Doubtful shapes therefore give false: white space, another first
    // key, an escape in the value or a missing end quote. The unnamed cases go on with the list of
    // known types. A value of 63 bytes is still judged, one of 64 is not, and the short case has
    // 10 bytes.
    const Case cases[] = {
        {"unknown type", R"({"type":"progress","data":{}})", true},
        {"empty type", R"({"type":"","data":{}})", true},
        {"each known type", R"({"type":"user","x":1})", false},
        {"", R"({"type":"assistant","x":1})", false},
        {"", R"({"type":"system","x":1})", false},
        {"", R"({"type":"attachment","x":1})", false},
        {"known type as a prefix of another", R"({"type":"users","x":1})", true},
        {"white space after the brace", R"({ "type":"progress"})", false},
        {"type not first", R"({"uuid":"1","type":"progress"})", false},
        {"escaped quote in the value", R"({"type":"pro\"gress"})", false},
        {"value of 64 bytes or more", longType, false},
        {"value of 63 bytes", R"({"type":")" + QByteArray(63, 'x') + R"("})", true},
        {"shorter than 11 bytes", R"({"type":"")", false},
        {"no closing quote", R"({"type":"progress)", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.line.constData());
        EXPECT_EQ(ClaudeTranscript::skipsLine(c.line), c.skipped);
    }
}

TEST(ClaudeTranscript, LinesWithoutUuidGetAFreshIdAtEveryRead)
{
    const QByteArray line = R"({"type":"user","message":{"role":"user","content":"hi"}})";
    const auto first = ClaudeTranscript::message(line);
    const auto second = ClaudeTranscript::message(line);
    ASSERT_TRUE(first && second);
    // An id made up for a line without one differs between two reads of the same bytes, so it
    // cannot be used to find the message again after a reload.
    EXPECT_NE(first->id, second->id);
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(first->id).hasMatch()) << first->id.toStdString();
}

TEST(ClaudeTranscript, TurnEdgeCases)
{
    // No content: an assistant message with the empty text.
    const auto empty = ClaudeTranscript::message(R"({"type":"assistant","uuid":"a","message":{"role":"assistant"}})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->role, MessageRole::Assistant);
    EXPECT_EQ(empty->text(), QString());

    // Usage without a response id: the stored id does not survive.
    const auto noId = ClaudeTranscript::message(
        R"({"type":"assistant","uuid":"a","message":{"content":"x","usage":{"output_tokens":3,"kestrune_message_id":"old"}}})");
    ASSERT_TRUE(noId && noId->usage);
    EXPECT_EQ(noId->usage->outputTokens, 3);
    EXPECT_FALSE(noId->usage->messageId);

    // Side chains convert like any other line; a space after the brace still decodes.
    const auto sidechain = ClaudeTranscript::message(
        R"({ "type": "user", "isSidechain": true, "uuid": "s", "message": {"content": "sub"}})");
    ASSERT_TRUE(sidechain);
    EXPECT_EQ(sidechain->text(), QStringLiteral("sub"));

    // A wrong type in a strict field fails the line; a malformed "error" is only absent.
    EXPECT_FALSE(ClaudeTranscript::message(R"({"type":"user","uuid":7,"message":{"content":"x"}})"));
    const auto badError = ClaudeTranscript::message(
        R"({"type":"assistant","uuid":"e","error":{"status":529},"message":{"content":"x"}})");
    ASSERT_TRUE(badError);
    EXPECT_FALSE(badError->apiError);

    // A stamp that cannot be read leaves only the timestamp empty. The line still converts, even
    // though it has no "message" at all.
    const auto noStamp = ClaudeTranscript::message(R"({"type":"user","uuid":"t","timestamp":"yesterday"})");
    ASSERT_TRUE(noStamp);
    EXPECT_FALSE(noStamp->timestamp);
}

TEST(ClaudeTranscript, SubagentIdBesideAResultGoesOntoThatResult)
{
    const QByteArray result = R"({"type":"tool_result","tool_use_id":"toolu_1","content":[{"type":"text","text":"Done."}]})";
    const QByteArray other = R"({"type":"tool_result","tool_use_id":"toolu_2","content":"ok"})";
    // Both arguments are inserted as raw JSON: the content as the items of the list, the tool use
    // result as a whole value beside "message", where it can be of any type.
    const auto line = [&](const QByteArray &content, const QByteArray &toolUseResult) {
        return R"({"type":"user","uuid":"u","message":{"role":"user","content":[)" + content + R"(]},"toolUseResult":)"
            + toolUseResult + '}';
    };
    struct Case {
        const char *name;
        QByteArray line;
        std::optional<QString> agent; // on the first block
    };
    // The agent id stands beside the content and names no tool call, so it can be assigned only
    // when the message holds a single result. With two, neither gets it.
    const Case cases[] = {
        {"the agent id", line(result, R"({"status":"completed","agentId":"a4f9c2"})"), QStringLiteral("a4f9c2")},
        {"two results: whose is not known", line(result + ',' + other, R"({"agentId":"a4f9c2"})"), std::nullopt},
        {"no agent id", line(result, R"({"stdout":"","stderr":""})"), std::nullopt},
        {"an agent id of another type", line(result, R"({"agentId":7})"), std::nullopt},
        {"a text instead of an object", line(result, R"("Error: no such file")"), std::nullopt},
        {"a list instead of an object", line(result, R"([{"type":"text"}])"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = ClaudeTranscript::message(c.line);
        ASSERT_TRUE(message) << "an odd toolUseResult never costs the line";
        const auto &first = message->content().blockList().front();
        // A block without a link and a link without an agent both compare as no agent.
        EXPECT_EQ(first.link ? first.link->agent : std::nullopt, c.agent);
        EXPECT_EQ(first.toolUseId, QStringLiteral("toolu_1"));
    }
}

TEST(ClaudeTranscript, LinesThatGiveNoMessage)
{
    // The lines fail at different stages: no type, an unknown type the filter lets through because
    // of its white space, a system subtype and an attachment kind that are not shown, a queued
    // command without a prompt, no attachment, cut-off JSON, a list instead of an object, and no
    // bytes.
    const char *lines[] = {
        R"({"uuid":"x","message":{"content":"no type"}})",
        R"({ "type": "progress", "uuid": "x"})",
        R"({"type":"system","subtype":"turn_duration","uuid":"x"})",
        R"({"type":"attachment","uuid":"x","attachment":{"type":"task_reminder","prompt":"p"}})",
        R"({"type":"attachment","uuid":"x","attachment":{"type":"queued_command"}})",
        R"({"type":"attachment","uuid":"x"})",
        R"({"type":"user")",
        "[1,2]",
        "",
    };
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(ClaudeTranscript::message(QByteArrayView(line)));
    }
}

TEST(ClaudeTranscript, QueuedCommands)
{
    // Ten characters more than a title shows of the first line: the title ends after 160 with an
    // ellipsis, while the text keeps all 170.
    const QString longBody = QString(170, u'b');
    struct Case {
        const char *name;
        QByteArray attachment;
        MessageRole role;
        QString title; // of a notice
        QString text;
    };
    const Case cases[] = {
        {"peer without a name", R"({"type":"queued_command","prompt":"p","origin":{"kind":"peer","body":"hello"}})",
         MessageRole::Tool, QStringLiteral("Message from a subagent · hello"), QStringLiteral("hello")},
        {"peer without a body shows the prompt",
         R"({"type":"queued_command","prompt":"the prompt","origin":{"kind":"peer","name":"ann"}})", MessageRole::Tool,
         QStringLiteral("Message from ann · the prompt"), QStringLiteral("the prompt")},
        {"long first line is cut",
         R"({"type":"queued_command","prompt":"p","origin":{"kind":"peer","name":"ann","body":")" + longBody.toUtf8() +
             R"("}})",
         MessageRole::Tool, QStringLiteral("Message from ann · ") + QString(160, u'b') + u'…', longBody},
        {"origin of another kind", R"({"type":"queued_command","prompt":"go on","origin":{"kind":"human"}})",
         MessageRole::User, QString(), QStringLiteral("go on")},
        {"no origin", R"({"type":"queued_command","prompt":"go on"})", MessageRole::User, QString(),
         QStringLiteral("go on")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray line = R"({"type":"attachment","uuid":"q","attachment":)" + c.attachment + "}";
        const auto message = ClaudeTranscript::message(line);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->role, c.role);
        // Only peer messages become notices, with "notice:" before the line's uuid. The others
        // keep the bare uuid and have no title to check, so that field is left empty in the table.
        if (c.role == MessageRole::Tool) {
            EXPECT_EQ(message->id, QStringLiteral("notice:q"));
            EXPECT_EQ(onlyBlock(*message).name, c.title);
            EXPECT_EQ(onlyBlock(*message).text, c.text);
        } else {
            EXPECT_EQ(message->id, QStringLiteral("q"));
            EXPECT_EQ(message->text(), c.text);
        }
    }
}

TEST(ClaudeTranscript, SplitsLinesWithoutNeedingPadding)
{
    // A view into the middle of a larger buffer has no padding of its own: the reader must copy, not over-read.
    const QByteArray bytes = "{\"type\":\"user\",\"uuid\":\"1\",\"message\":{\"content\":\"a\"}}\n\n"
                             "{\"type\":\"user\",\"uuid\":\"2\",\"message\":{\"content\":\"b\"}}\r\n"
                             "{\"type\":\"user\",\"uuid\":\"3\",\"message\":{\"content\":\"c\"}}";
    const QByteArray shared = bytes; // shared data never counts as padded
    const auto messages = ClaudeTranscript::messages(shared);
    // The blank line gives no message, the carriage return before the second line break does no
    // harm, and the last line counts although no line break ends it.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2].text(), QStringLiteral("c"));
}

} // namespace
} // namespace kestrune
