/*
 * Turns the token counts of a model response into totals and short labels, and moves them to and
 * from JSON. Decoding fills optional fields, the sums read those fields as they are, and writing
 * puts out the fields that hold a value, so an absent count stays distinct from a stored 0 over a
 * round trip. The per-call iterations refine two answers: how full the context was at the last
 * main call, and what other models used.
 */
#include "model/token_usage.h"

#include "base/json.h"
#include "base/json_writer.h"
#include "base/saturating.h"

#include <initializer_list>

namespace kestrune {

namespace {

// A missing count adds 0, and the running total stays at the limit of qint64 once it would pass
// it.
qint64 sum(std::initializer_list<std::optional<qint64>> counts)
{
    qint64 total = 0;
    for (const auto &count : counts)
        total = saturatingAdd(total, count.value_or(0));
    return total;
}

// Key and value are written together or not at all, so a key is never left without its value. The
// writer must be inside an open object.
template<typename T>
void writeOptional(JsonWriter &writer, std::string_view key, const std::optional<T> &value)
{
    if (value)
        writer.key(key).value(*value);
}

} // namespace

// Adds the four top-level counts alone; the cache_creation breakdown and the iterations are not
// added on top. Input 100, output 20 and cache read 3000 with no cache creation give 3120.
qint64 TokenUsage::totalTokens() const
{
    return sum({inputTokens, outputTokens, cacheReadInputTokens, cacheCreationInputTokens});
}

qint64 TokenUsage::contextTokens() const
{
    if (iterations) {
        // Walks backwards because the last "message" call saw the longest-running context. Output
        // tokens are left out of this sum; without such a call the top-level counts serve instead.
        for (auto it = iterations->rbegin(); it != iterations->rend(); ++it) {
            if (it->type && *it->type == u"message")
                return sum({it->inputTokens, it->cacheReadInputTokens, it->cacheCreationInputTokens});
        }
    }
    return sum({inputTokens, cacheReadInputTokens, cacheCreationInputTokens});
}

std::vector<std::pair<QString, TokenUsage>> TokenUsage::otherModelUsages() const
{
    std::vector<std::pair<QString, TokenUsage>> usages;
    if (!iterations)
        return usages;
    for (const auto &iteration : *iterations) {
        // An iteration without a type still counts here as long as it names a model.
        if (!iteration.model || (iteration.type && *iteration.type == u"message"))
            continue;
        TokenUsage part;
        part.inputTokens = iteration.inputTokens;
        part.outputTokens = iteration.outputTokens;
        part.cacheReadInputTokens = iteration.cacheReadInputTokens;
        part.cacheCreationInputTokens = iteration.cacheCreationInputTokens;
        // Entries are not merged: a model called twice appears twice, in the order of the calls.
        usages.emplace_back(*iteration.model, std::move(part));
    }
    return usages;
}

QString TokenUsage::compactCount(qint64 count)
{
    // Thresholds are on the count itself, so 999,999 prints as 1000.0K rather than jumping unit.
    if (count <= 999)
        return QString::number(count);
    // 12,345 prints as "12.3K" and 1,234,567 as "1.23M". Negative counts already left through the
    // first branch, as plain numbers.
    if (count <= 999'999)
        return QString::asprintf("%.1fK", double(count) / 1e3);
    if (count <= 999'999'999)
        return QString::asprintf("%.2fM", double(count) / 1e6);
    return QString::asprintf("%.2fB", double(count) / 1e9);
}

bool decodeJson(const json::Element &value, TokenUsage::CacheCreation &out)
{
    json::Fields fields(value);
    fields.optional("ephemeral_5m_input_tokens", out.ephemeral5m);
    fields.optional("ephemeral_1h_input_tokens", out.ephemeral1h);
    return fields.ok();
}

bool decodeJson(const json::Element &value, TokenUsage::Iteration &out)
{
    json::Fields fields(value);
    fields.optional("input_tokens", out.inputTokens);
    fields.optional("output_tokens", out.outputTokens);
    fields.optional("cache_read_input_tokens", out.cacheReadInputTokens);
    fields.optional("cache_creation_input_tokens", out.cacheCreationInputTokens);
    fields.optional("type", out.type);
    fields.optional("model", out.model);
    return fields.ok();
}

// The key names here must match those in writeJson, or a written usage would lose fields when read
// back. The nested objects use the two overloads above.
bool decodeJson(const json::Element &value, TokenUsage &out)
{
    json::Fields fields(value);
    fields.optional("input_tokens", out.inputTokens);
    fields.optional("output_tokens", out.outputTokens);
    fields.optional("cache_read_input_tokens", out.cacheReadInputTokens);
    fields.optional("cache_creation_input_tokens", out.cacheCreationInputTokens);
    fields.optional("cache_creation", out.cacheCreation);
    fields.optional("speed", out.speed);
    fields.optional("inference_geo", out.inferenceGeo);
    fields.optional("iterations", out.iterations);
    fields.optional("kestrune_message_id", out.messageId);
    return fields.ok();
}

void writeJson(JsonWriter &writer, const TokenUsage &usage)
{
    writer.beginObject();
    writeOptional(writer, "input_tokens", usage.inputTokens);
    writeOptional(writer, "output_tokens", usage.outputTokens);
    writeOptional(writer, "cache_read_input_tokens", usage.cacheReadInputTokens);
    writeOptional(writer, "cache_creation_input_tokens", usage.cacheCreationInputTokens);
    if (usage.cacheCreation) {
        writer.key("cache_creation").beginObject();
        writeOptional(writer, "ephemeral_5m_input_tokens", usage.cacheCreation->ephemeral5m);
        writeOptional(writer, "ephemeral_1h_input_tokens", usage.cacheCreation->ephemeral1h);
        writer.endObject();
    }
    writeOptional(writer, "speed", usage.speed);
    writeOptional(writer, "inference_geo", usage.inferenceGeo);
    // An iteration list that is present but empty is written as an empty array, which keeps it
    // apart from an absent one.
    if (usage.iterations) {
        writer.key("iterations").beginArray();
        for (const auto &iteration : *usage.iterations) {
            writer.beginObject();
            writeOptional(writer, "input_tokens", iteration.inputTokens);
            writeOptional(writer, "output_tokens", iteration.outputTokens);
            writeOptional(writer, "cache_read_input_tokens", iteration.cacheReadInputTokens);
            writeOptional(writer, "cache_creation_input_tokens", iteration.cacheCreationInputTokens);
            writeOptional(writer, "type", iteration.type);
            writeOptional(writer, "model", iteration.model);
            writer.endObject();
        }
        writer.endArray();
    }
    writeOptional(writer, "kestrune_message_id", usage.messageId);
    writer.endObject();
}

} // namespace kestrune
