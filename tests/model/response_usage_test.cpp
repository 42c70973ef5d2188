#include "model/response_usage.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

ChatMessage withUsage(const char *id, std::optional<qint64> output, std::optional<QString> responseId = {})
{
    TokenUsage usage;
    usage.outputTokens = output;
    usage.messageId = std::move(responseId);
    return ChatMessage(QString::fromUtf8(id), MessageRole::Assistant, MessageContent(), std::nullopt, std::nullopt,
                       std::nullopt, usage);
}

ChatMessage withCounts(const char *id, const char *responseId, qint64 input, qint64 output, qint64 read,
                       qint64 written, std::optional<QString> model = {})
{
    TokenUsage usage;
    usage.inputTokens = input;
    usage.outputTokens = output;
    usage.cacheReadInputTokens = read;
    usage.cacheCreationInputTokens = written;
    usage.cacheCreation = TokenUsage::CacheCreation{written, 0};
    usage.messageId = QString::fromUtf8(responseId);
    return ChatMessage(QString::fromUtf8(id), MessageRole::Assistant, MessageContent(), std::nullopt,
                       std::move(model), std::nullopt, usage);
}

QStringList ids(const std::vector<ResponseUsage::Response> &responses)
{
    QStringList result;
    for (const auto &response : responses)
        result << response.message->id;
    return result;
}

TEST(ResponseUsage, EachResponseCountsOnce)
{
    const std::vector<ChatMessage> messages{
        withUsage("line-1", 7, QStringLiteral("msg_a")), // one response written over three lines
        withUsage("line-2", 7, QStringLiteral("msg_a")),
        ChatMessage(QStringLiteral("user"), MessageRole::User, MessageContent::text(QStringLiteral("go"))),
        withUsage("line-3", 7, QStringLiteral("msg_a")),
        withUsage("line-4", 3, QStringLiteral("msg_b")),
        withUsage("line-5", 0, QStringLiteral("msg_c")),       // all counts zero: no response
        withUsage("line-6", std::nullopt),                      // nothing counted at all
        withUsage("line-7", 2),                                 // no response id: the message's own
        withUsage("line-7", 2),
    };
    EXPECT_EQ(ids(ResponseUsage::counted(messages)), QStringList({"line-1", "line-4", "line-7"}));
    // Without the minimum every usage is a response of its own id.
    EXPECT_EQ(ids(ResponseUsage::counted(messages, ResponseUsage::Minimum::None)),
              QStringList({"line-1", "line-4", "line-5", "line-6", "line-7"}));
}

// A streamed response: the first line carries no counts, the output grows to its final value on the last
// line, and a stray later line reports less than the largest cache read.
TEST(ResponseUsage, KeepsTheLargestOfEachCount)
{
    const std::vector<ChatMessage> messages{
        withCounts("empty", "msg_a", 0, 0, 0, 0),
        withCounts("first", "msg_a", 10, 10, 900, 50, QStringLiteral("claude-sonnet-4-5")),
        withCounts("second", "msg_a", 10, 10, 900, 50),
        withCounts("other", "msg_b", 1, 5, 0, 0),
        withCounts("third", "msg_a", 10, 430, 0, 60),
    };
    const auto responses = ResponseUsage::counted(messages);
    ASSERT_EQ(ids(responses), QStringList({"first", "other"}));
    const TokenUsage &usage = responses[0].usage;
    EXPECT_EQ(usage.inputTokens, 10);
    EXPECT_EQ(usage.outputTokens, 430);
    EXPECT_EQ(usage.cacheReadInputTokens, 900);
    EXPECT_EQ(usage.cacheCreationInputTokens, 60);
    ASSERT_TRUE(usage.cacheCreation);
    EXPECT_EQ(usage.cacheCreation->ephemeral5m, 60);
    EXPECT_EQ(responses[0].message->model, QStringLiteral("claude-sonnet-4-5"));
    EXPECT_EQ(responses[1].usage.outputTokens, 5);
}

} // namespace
} // namespace kestrune
