#include "providers/gemini/gemini_token_counts.h"

#include "base/saturating.h"

#include <algorithm>

namespace kestrune {

TokenUsage GeminiTokenCounts::tokenUsage(std::optional<QString> messageId) const
{
    const qint64 cachedTokens = std::max<qint64>(cached.value_or(0), 0);
    // The counts come from the agent's file: a hostile or corrupt value must clamp, not wrap.
    const qint64 uncached = saturatingSubtract(input.value_or(0), cachedTokens);
    TokenUsage usage;
    usage.inputTokens = saturatingAdd(std::max<qint64>(uncached, 0), std::max<qint64>(tool.value_or(0), 0));
    usage.outputTokens = saturatingAdd(std::max<qint64>(output.value_or(0), 0), std::max<qint64>(thoughts.value_or(0), 0));
    usage.cacheReadInputTokens = cachedTokens;
    usage.messageId = std::move(messageId);
    return usage;
}

} // namespace kestrune
