#pragma once

#include "model/token_usage.h"

#include <QString>

#include <optional>

namespace kestrune {

// The token counts the Gemini API reports per response, as Gemini CLI writes them ("tokens": input, output,
// cached, thoughts, tool) and Qwen Code too ("usageMetadata": promptTokenCount, candidatesTokenCount,
// cachedContentTokenCount, thoughtsTokenCount, toolUsePromptTokenCount). Thread: any (a plain value).
struct GeminiTokenCounts {
    std::optional<qint64> input; // the whole prompt, cache reads included
    std::optional<qint64> output;
    std::optional<qint64> cached;
    std::optional<qint64> thoughts;
    std::optional<qint64> tool; // prompt tokens of tool results, outside input

    // In the program's terms: input without the cache reads plus the tool prompt (never below 0), the cache
    // reads, and output with the thinking, which is billed as output.
    [[nodiscard]] TokenUsage tokenUsage(std::optional<QString> messageId) const;
};

} // namespace kestrune
