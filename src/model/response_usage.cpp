#include "model/response_usage.h"

#include "base/saturating.h"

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

std::optional<Grouping::Joined> Grouping::add(const ChatMessage &message)
{
    if (!message.usage)
        return std::nullopt;
    const TokenUsage &usage = *message.usage;
    // A line below the minimum adds nothing to a response it belongs to either: its counts are all 0.
    if (m_minimum == Minimum::OneToken && tokenSum(usage) < 1)
        return std::nullopt;
    QHash<QString, qsizetype> &indexOf = usage.messageId ? m_indexOf : m_lineIndexOf;
    const QString &id = usage.messageId ? *usage.messageId : message.id;
    const auto found = indexOf.constFind(id);
    if (found == indexOf.cend()) {
        indexOf.insert(id, qsizetype(m_usages.size()));
        m_usages.push_back(usage);
        return Joined{m_usages.size() - 1, true};
    }
    TokenUsage &kept = m_usages[size_t(*found)];
    kept = merged(kept, usage);
    return Joined{size_t(*found), false};
}

std::vector<Response> counted(std::span<const ChatMessage> messages, Minimum minimum)
{
    std::vector<Response> result;
    Grouping grouping(minimum);
    for (const auto &message : messages) {
        if (const auto joined = grouping.add(message); joined && joined->first)
            result.push_back({&message, {}});
    }
    for (size_t i = 0; i < result.size(); ++i)
        result[i].usage = grouping.usage(i);
    return result;
}

} // namespace kestrune::ResponseUsage
