/*
 * Checks how the bytes of a rollout become chat messages and usage entries. Each line is decoded
 * on its own, so one that does not decode is dropped without harm to its neighbours. Messages go
 * through one text rule, which leaves out injected context and tool traffic. Usage is gathered
 * over all the lines, because the model comes from an earlier line, a repeated running total has
 * to be recognised, and usage records replace the token count events.
 */
#include "providers/codex/codex_transcript_parser.h"

#include "kestrune_fixtures.h"

#include "base/json.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace kestrune::CodexRollout {
namespace {

const QString kFixture = QStringLiteral(KESTRUNE_FIXTURES
                                        "/home/.codex/sessions/2025/03/14/"
                                        "rollout-2025-03-14T09-00-00-0195a1b2-0000-7000-8000-00000000000a.jsonl");

// If the file cannot be opened, the failure is recorded and empty bytes come back, so the calling
// test also fails on its counts.
QByteArray readFixture()
{
    QFile file(kFixture);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// The content is inserted as raw JSON, so a case can pass an array or null. No line feed is added.
QByteArray item(const QByteArray &role, const QByteArray &content, const QByteArray &payloadType = "message")
{
    return R"({"timestamp":"2025-03-14T09:00:00.5Z","type":"response_item","payload":{"type":")" + payloadType
        + R"(","role":")" + role + R"(","content":)" + content + "}}";
}

TEST(CodexTranscriptParser, MessageTextRule)
{
    struct Case {
        const char *name;
        QByteArray line;
        std::optional<QString> text;
    };
    // Texts are joined first and the result is judged afterwards. One empty text gives nothing,
    // but two give a line feed and so a message. The injected prefixes must match the very start
    // of the joined text, in the same case and with no blank skipped, and they apply to both
    // roles.
    const Case cases[] = {
        {"blocks joined by line feeds", item("user", R"([{"text":"a"},{"type":"input_image"},{"text":"b"}])"),
         QStringLiteral("a\nb")},
        {"no block has text", item("assistant", R"([{"type":"input_image","image_url":"x"}])"), {}},
        {"one empty text", item("user", R"([{"text":""}])"), {}},
        {"two empty texts still join", item("user", R"([{"text":""},{"text":""}])"), QStringLiteral("\n")},
        {"no content", item("user", "null"), {}},
        {"environment context", item("user", R"([{"text":"<environment_context>\n</environment_context>"}])"), {}},
        {"injected text after a leading space", item("user", R"([{"text":" <environment_context>"}])"),
         QStringLiteral(" <environment_context>")},
        {"user instructions", item("user", R"([{"text":"<user_instructions>x"}])"), {}},
        {"permissions", item("assistant", R"([{"text":"<permissions instructions>x"}])"), {}},
        {"aborted turn", item("user", R"([{"text":"<turn_aborted>"}])"), {}},
        {"agents file", item("user", R"([{"text":"# AGENTS.md instructions for /x"}])"), {}},
        {"prefix in another case", item("user", R"([{"text":"<Environment_context>"}])"), QStringLiteral("<Environment_context>")},
        {"prefix in a later block", item("user", R"([{"text":"see"},{"text":"<turn_aborted>"}])"),
         QStringLiteral("see\n<turn_aborted>")},
        {"developer role", item("developer", R"([{"text":"be brief"}])"), {}},
        {"tool call", item("assistant", R"([{"text":"x"}])", "function_call"), {}},
        {"other line type",
         R"({"type":"event_msg","payload":{"type":"message","role":"user","content":[{"text":"x"}]}})", {}},
        {"unicode", item("assistant", R"([{"text":"gr\u00fc\u00df \ud83d\ude00"}])"), QStringLiteral("grüß 😀")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QString> text;
        // The temporary string lives until the whole statement ends, so the callback can use views
        // into it. The text is taken out as a QString, which remains valid after the document is
        // gone.
        ASSERT_TRUE(json::parse(c.line.toStdString(), [&](const json::Element &root) {
            Line line;
            // Inside the lambda this leaves only the lambda. The text then stays empty, and the
            // recorded failure marks the case.
            ASSERT_TRUE(decodeJson(root, line));
            text = messageText(line);
        }));
        EXPECT_EQ(text, c.text);
        // The entry point that takes raw bytes must agree with the rule: no text means no message,
        // not a message with an empty text.
        EXPECT_EQ(message(c.line).has_value(), c.text.has_value());
    }
}

TEST(CodexTranscriptParser, MessageFieldsAndIds)
{
    const auto withId = message(R"({"timestamp":"2025-03-14T09:00:05Z","type":"response_item","payload":)"
                                R"({"type":"message","role":"assistant","id":"msg_7","content":[{"text":"hi"}]}})");
    ASSERT_TRUE(withId);
    EXPECT_EQ(withId->id, QStringLiteral("msg_7"));
    EXPECT_EQ(withId->role, MessageRole::Assistant);
    // 09:00:05 UTC on 14 March 2025, in seconds since 1970.
    EXPECT_EQ(withId->timestamp, Date(1741942805.0));
    EXPECT_EQ(withId->content().kind(), MessageContent::Kind::Text);
    EXPECT_EQ(withId->eagerText(), QStringLiteral("hi"));
    // Fields that a rollout's message line does not supply stay unset.
    EXPECT_FALSE(withId->model || withId->costUSD || withId->usage || withId->parentId || withId->apiError);

    // No id of its own: a fresh upper-case UUID each time; no or a bad time stamp: no time.
    const QByteArray bare = R"({"timestamp":"yesterday","type":"response_item","payload":)"
                            R"({"type":"message","role":"user","content":[{"text":"hi"}]}})";
    const auto first = message(bare);
    const auto second = message(bare);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->role, MessageRole::User);
    EXPECT_FALSE(first->timestamp);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(first->id)
                    .hasMatch())
        << first->id.toStdString();
    // Parsing the same bytes twice gives different ids, so these cannot be used to match messages
    // between reads. The numbered form can.
    EXPECT_NE(first->id, second->id);
}

TEST(CodexTranscriptParser, RolloutKeepsOnlyPromptsAndReplies)
{
    // The fixture mixes every kind of line a rollout holds: meta, developer and injected context, turn
    // contexts, reasoning, tool calls and their output, patches, web search, events, compaction, an aborted turn.
    const std::vector<ChatMessage> messages = CodexRollout::messages(readFixture());
    // All other kinds of line in the fixture must leave no trace, not even an empty message.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].role, MessageRole::User);
    EXPECT_EQ(messages[0].text(), QStringLiteral("Add a --verbose flag\nand document it"));
    EXPECT_EQ(messages[1].role, MessageRole::Assistant);
    EXPECT_EQ(messages[1].id, QStringLiteral("msg_01"));
}

TEST(CodexTranscriptParser, BadLinesAreSkippedAndNumberingCountsMessagesOnly)
{
    // Between the two good messages lie a line whose content has the wrong type, one that is not
    // JSON and an empty one. The second message ends in a carriage return and line feed, which
    // must not spoil it.
    const QByteArray bytes = item("user", R"([{"text":"one"}])") + "\n" //
        + "{\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"user\",\"content\":\"two\"}}\n"
        + "not json\n\n"
        + item("assistant", R"([{"text":"three"}])") + "\r\n"
        + R"({"type":"response_item","payload":{"type":"mess)"; // a half-written last line
    const auto plain = messages(bytes);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].text(), QStringLiteral("one"));
    EXPECT_EQ(plain[1].text(), QStringLiteral("three"));

    // The second argument is the number of the first message. With 41 the two messages become
    // openai#41 and openai#42, although three unusable lines stand between them.
    const auto numbered = numberedMessages(bytes, 41);
    ASSERT_EQ(numbered.size(), 2u);
    EXPECT_EQ(numbered[0].id, QStringLiteral("openai#41"));
    EXPECT_EQ(numbered[1].id, QStringLiteral("openai#42"));
    EXPECT_EQ(numbered[1].text(), QStringLiteral("three"));
    EXPECT_TRUE(messages({}).empty());
}

// Writes no running total, so equal events built with this are not taken for repeats.
QByteArray tokenCount(qint64 input, qint64 cached, qint64 output)
{
    return QStringLiteral(R"({"timestamp":"2025-03-14T09:00:00Z","type":"event_msg","payload":{"type":"token_count",)"
                          R"("info":{"last_token_usage":{"input_tokens":%1,"cached_input_tokens":%2,"output_tokens":%3}}}})")
        .arg(input)
        .arg(cached)
        .arg(output)
        .toUtf8();
}

QByteArray usageRecord(const char *responseId, qint64 input, qint64 output)
{
    return QStringLiteral(R"({"type":"token_usage_record","payload":{"response_id":"%1",)"
                          R"("usage":{"input_tokens":%2,"output_tokens":%3}}})")
        .arg(QLatin1StringView(responseId))
        .arg(input)
        .arg(output)
        .toUtf8();
}

// Without a model name the key is left out altogether, which is not the same as naming an empty
// model.
QByteArray turnContext(const char *model)
{
    return QByteArray(R"({"type":"turn_context","payload":{"cwd":"/x")") + (model ? QByteArray(R"(,"model":")") + model + "\"" : "")
        + "}}";
}

QByteArray joined(std::initializer_list<QByteArray> lines)
{
    QByteArray bytes;
    for (const QByteArray &line : lines)
        bytes += line + '\n';
    return bytes;
}

TEST(CodexUsage, ModelFollowsTheLatestTurnContext)
{
    // One pass carries the current model along. The first count comes before any turn context and
    // has none, and the event with null info gives no entry, so five events make four entries.
    const auto entries = usage(joined({
        tokenCount(10, 0, 1),
        turnContext("gpt-5"),
        tokenCount(20, 5, 2),
        turnContext(nullptr), // names no model: the current one stays
        R"({"type":"event_msg","payload":{"type":"token_count","info":null}})",
        tokenCount(30, 0, 3),
        turnContext("gpt-5-codex"),
        tokenCount(40, 0, 4),
    }));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].model, std::nullopt);
    EXPECT_EQ(entries[1].model, QStringLiteral("gpt-5"));
    // Cached tokens are part of the written input and are taken out of it: 20 - 5 = 15.
    EXPECT_EQ(entries[1].usage.inputTokens, 15);
    EXPECT_EQ(entries[1].usage.cacheReadInputTokens, 5);
    EXPECT_EQ(entries[1].usage.messageId, std::nullopt);
    EXPECT_EQ(entries[2].model, QStringLiteral("gpt-5"));
    EXPECT_EQ(entries[3].model, QStringLiteral("gpt-5-codex"));
    EXPECT_EQ(entries[3].usage.outputTokens, 4);
}

TEST(CodexUsage, RecordsWinOverTokenCountEvents)
{
    const auto entries = usage(joined({
        turnContext("gpt-5"),
        tokenCount(10, 0, 1),
        usageRecord("resp_1", 100, 7),
        tokenCount(20, 0, 2),
    }));
    // A single record anywhere discards the token count events, including the one before it.
    // Entries can therefore be settled only once all lines have been seen. The record still takes
    // its model from the turn context.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].usage.messageId, QStringLiteral("resp_1"));
    EXPECT_EQ(entries[0].usage.inputTokens, 100);
    EXPECT_EQ(entries[0].model, QStringLiteral("gpt-5"));

    EXPECT_EQ(usage(readFixture()).size(), 1u) << "the null info of the first token count gives no entry";
    EXPECT_TRUE(usage({}).empty());
}

// The agent writes a "token_count" event again with an unchanged running total; its last usage is then the
// previous response's, and counting it would double about half of a real rollout's tokens.
TEST(CodexUsage, AnEventRepeatingTheRunningTotalGivesNoEntry)
{
    // The last usage and the running total are set separately, so a test can repeat the one while
    // the other moves. The reasoning tokens go into the total only.
    const auto event = [](qint64 last, qint64 total, qint64 reasoning = 0) {
        return QStringLiteral(R"({"type":"event_msg","payload":{"type":"token_count","info":{)"
                              R"("last_token_usage":{"input_tokens":%1},)"
                              R"("total_token_usage":{"input_tokens":%2,"reasoning_output_tokens":%3}}}})")
            .arg(last)
            .arg(total)
            .arg(reasoning)
            .toUtf8();
    };
    const auto entries = usage(joined({
        event(10, 10),
        event(10, 10),    // the same total again
        R"({"type":"event_msg","payload":{"type":"token_count","info":null}})",
        event(10, 10),    // still the same total: an event without info between does not reset it
        event(5, 15),
        event(5, 15, 1),  // the total moved, if only in its reasoning tokens
        tokenCount(7, 0, 0), // no running total written: counted as before
        tokenCount(7, 0, 0),
    }));
    std::vector<qint64> inputs;
    for (const auto &entry : entries)
        inputs.push_back(entry.usage.inputTokens.value_or(-1));
    // The first event gives 10 and its two repeats nothing. The total of 15 gives 5, and the
    // change in reasoning tokens gives 5 again although the input total stands still. The two
    // events without a total both count, which gives 7 twice.
    EXPECT_EQ(inputs, (std::vector<qint64>{10, 5, 5, 7, 7}));
}

TEST(CodexUsage, OnlyTheHeadOfALineIsSearchedForItsKind)
{
    // The same token count with its type name pushed past byte 160 by a long time stamp.
    const QByteArray padding(200, 'x');
    // 200 bytes of padding at the front push the type out of the part that is searched, so a valid
    // count is passed over.
    const QByteArray late = R"({"pad":")" + padding + R"(","type":"event_msg","payload":{"type":"token_count",)"
                            R"("info":{"last_token_usage":{"input_tokens":1}}}})";
    EXPECT_TRUE(usage(late + "\n").empty());
    // The same padding at the end does no harm, which shows that the position of the type matters
    // and not the length of the line.
    const QByteArray early = R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":)"
                             R"({"input_tokens":1}}},"pad":")" + padding + "\"}";
    EXPECT_EQ(usage(early + "\n").size(), 1u);

    // A count that is not an integral number drops the line.
    EXPECT_TRUE(usage(tokenCount(1, 0, 0).replace("\"input_tokens\":1", "\"input_tokens\":1.5")).empty());
}

} // namespace
} // namespace kestrune::CodexRollout
