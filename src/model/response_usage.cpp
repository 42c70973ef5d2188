#include "model/response_usage.h"

#include "base/saturating.h"

#include <QHash>

#include <algorithm>

namespace kestrune::ResponseUsage {

namespace {

void raise(std::optional<qint64> &kept, const std::optional<qint64> &seen)
{
    if (seen && (!kept || *seen > *kept))
        kept = seen;
}

// The later line's usage with the larger of each count: a growing count ends at its last value, and a
// count that a later line leaves out or lowers keeps the largest one seen.
TokenUsage merged(const TokenUsage &kept, const TokenUsage &later)
{
    TokenUsage result = later;
    raise(result.inputTokens, kept.inputTokens);
    raise(result.outputTokens, kept.outputTokens);
    raise(result.cacheReadInputTokens, kept.cacheReadInputTokens);
    raise(result.cacheCreationInputTokens, kept.cacheCreationInputTokens);
    if (kept.cacheCreation) {
        if (!result.cacheCreation)
            result.cacheCreation = kept.cacheCreation;
        else {
            raise(result.cacheCreation->ephemeral5m, kept.cacheCreation->ephemeral5m);
            raise(result.cacheCreation->ephemeral1h, kept.cacheCreation->ephemeral1h);
        }
    }
    return result;
}

qint64 tokenSum(const TokenUsage &usage)
{
    return saturatingAdd(saturatingAdd(usage.inputTokens.value_or(0), usage.outputTokens.value_or(0)),
                         saturatingAdd(usage.cacheReadInputTokens.value_or(0),
                                       usage.cacheCreationInputTokens.value_or(0)));
}

} // namespace

std::vector<Response> counted(std::span<const ChatMessage> messages, Minimum minimum)
{
    std::vector<Response> result;
    QHash<QString, qsizetype> indexOf;
    for (const auto &message : messages) {
        if (!message.usage)
            continue;
        const TokenUsage &usage = *message.usage;
        // A line below the minimum adds nothing to a response it belongs to either: its counts are all 0.
        if (minimum == Minimum::OneToken && tokenSum(usage) < 1)
            continue;
        const QString &id = usage.messageId ? *usage.messageId : message.id;
        const auto found = indexOf.constFind(id);
        if (found == indexOf.cend()) {
            indexOf.insert(id, qsizetype(result.size()));
            result.push_back({&message, usage});
        } else {
            Response &response = result[size_t(*found)];
            response.usage = merged(response.usage, usage);
        }
    }
    return result;
}

} // namespace kestrune::ResponseUsage
