#include "model/response_usage.h"

#include "base/saturating.h"

#include <QSet>

namespace kestrune::ResponseUsage {

std::vector<const ChatMessage *> counted(std::span<const ChatMessage> messages)
{
    std::vector<const ChatMessage *> result;
    QSet<QString> seen;
    for (const auto &message : messages) {
        if (!message.usage)
            continue;
        const TokenUsage &usage = *message.usage;
        const qint64 tokens = saturatingAdd(saturatingAdd(usage.inputTokens.value_or(0), usage.outputTokens.value_or(0)),
                                            saturatingAdd(usage.cacheReadInputTokens.value_or(0),
                                                          usage.cacheCreationInputTokens.value_or(0)));
        if (tokens < 1)
            continue;
        const QString &response = usage.messageId ? *usage.messageId : message.id;
        if (seen.contains(response))
            continue;
        seen.insert(response);
        result.push_back(&message);
    }
    return result;
}

} // namespace kestrune::ResponseUsage
