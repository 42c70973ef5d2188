#pragma once

#include "model/token_usage.h"

#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace simdjson::dom {
class element;
}

// Typed views of the lines of a Codex rollout: one JSON object per line with a "timestamp", a "type" naming
// the record and a "payload" whose shape depends on the type. Only the keys the readers use are decoded;
// a present key of the wrong JSON type fails the whole line.
//
// The text fields are views into the parsed document, so that a line that gives no message costs no
// allocation: a decoded record is valid only inside the json::parse or json::forEachLine callback that
// produced it.
namespace kestrune::CodexRollout {

struct ContentBlock {
    std::optional<std::string_view> type;
    std::optional<std::string_view> text;
};

struct Payload {
    std::optional<std::string_view> id;
    std::optional<std::string_view> type;
    std::optional<std::string_view> role;
    std::optional<std::vector<ContentBlock>> content;
    std::optional<std::string_view> cwd;
};

struct Line {
    std::optional<std::string_view> timestamp;
    std::string_view type; // required: a line without it fails
    std::optional<Payload> payload;
};

// The token counts of one model response as Codex writes them: the input count includes the cached and
// cache-written tokens.
struct Counts {
    std::optional<qint64> inputTokens;           // "input_tokens"
    std::optional<qint64> cachedInputTokens;     // "cached_input_tokens"
    std::optional<qint64> cacheWriteInputTokens; // "cache_write_input_tokens"
    std::optional<qint64> outputTokens;          // "output_tokens"

    // The counts in the program's terms: input without the cache reads and writes (never below 0), cache
    // reads and writes always present, output only when written.
    [[nodiscard]] TokenUsage tokenUsage(std::optional<QString> messageId) const;

    bool operator==(const Counts &) const = default;
};

bool decodeJson(const simdjson::dom::element &value, ContentBlock &out);
bool decodeJson(const simdjson::dom::element &value, Payload &out);
bool decodeJson(const simdjson::dom::element &value, Line &out);
bool decodeJson(const simdjson::dom::element &value, Counts &out);

} // namespace kestrune::CodexRollout
