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
    QStringList ids;
    for (const ChatMessage *message : ResponseUsage::counted(messages))
        ids << message->id;
    EXPECT_EQ(ids, QStringList({"line-1", "line-4", "line-7"}));
}

} // namespace
} // namespace kestrune
