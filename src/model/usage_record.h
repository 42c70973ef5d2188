#pragma once

#include "base/date.h"
#include "model/token_usage.h"

#include <QString>

#include <optional>

namespace kestrune {

// One model response as an agent's own usage records tell it, apart from the messages the chat shows: a
// Codex rollout's token counts, a Gemini or Qwen chat's per-message tokens. usage.messageId, when set, is
// the response's identity across transcripts. A plain value. Thread: any.
struct UsageRecord {
    TokenUsage usage;
    std::optional<QString> model;
    std::optional<Date> timestamp; // when the record's own line is dated; Codex records carry none

    bool operator==(const UsageRecord &) const = default;
};

} // namespace kestrune
