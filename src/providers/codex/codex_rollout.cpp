/*
 * Turns the parsed JSON objects of a rollout into typed records and token counts into the
 * program's usage figures. Decoding nests: a Line decodes its Payload, which decodes its
 * ContentBlocks, and each level reports through fields.ok(). Counts are decoded apart from that
 * chain and then converted by tokenUsage.
 */
#include "providers/codex/codex_rollout.h"

#include "base/json.h"
#include "base/saturating.h"

#include <algorithm>

namespace kestrune::CodexRollout {

bool decodeJson(const json::Element &value, ContentBlock &out)
{
    json::Fields fields(value);
    fields.optional("type", out.type);
    fields.optional("text", out.text);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Payload &out)
{
    json::Fields fields(value);
    fields.optional("id", out.id);
    fields.optional("type", out.type);
    fields.optional("role", out.role);
    fields.optional("content", out.content);
    fields.optional("cwd", out.cwd);
    return fields.ok();
}

bool decodeJson(const json::Element &value, Line &out)
{
    json::Fields fields(value);
    fields.optional("timestamp", out.timestamp);
    fields.required("type", out.type);
    fields.optional("payload", out.payload);
    return fields.ok();
}

// The transcript parser also runs this on a running total and then reads two more keys from the
// same object, so keys not named here must not make it fail.
bool decodeJson(const json::Element &value, Counts &out)
{
    json::Fields fields(value);
    fields.optional("input_tokens", out.inputTokens);
    fields.optional("cached_input_tokens", out.cachedInputTokens);
    fields.optional("cache_write_input_tokens", out.cacheWriteInputTokens);
    fields.optional("output_tokens", out.outputTokens);
    return fields.ok();
}

TokenUsage Counts::tokenUsage(std::optional<QString> messageId) const
{
    const qint64 cached = cachedInputTokens.value_or(0);
    const qint64 written = cacheWriteInputTokens.value_or(0);
    // The counts come from the agent's file: a hostile or corrupt value must clamp, not wrap.
    const qint64 uncached = saturatingSubtract(saturatingSubtract(inputTokens.value_or(0), cached), written);

    TokenUsage usage;
    // Input 1000 with 600 cached and 100 written leaves 300; no input count with 50 cached gives
    // -50, which becomes 0.
    usage.inputTokens = std::max<qint64>(uncached, 0);
    usage.outputTokens = outputTokens;
    usage.cacheReadInputTokens = cached;
    usage.cacheCreationInputTokens = written;
    usage.messageId = std::move(messageId);
    return usage;
}

} // namespace kestrune::CodexRollout
