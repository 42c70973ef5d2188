#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace simdjson::dom {
class element;
}

namespace kestrune {

class JsonWriter;

// Token counts of one model response. Absent counts read as 0; every sum saturates instead of overflowing,
// because the counts come from agents' files.
struct TokenUsage {
    struct CacheCreation {
        std::optional<qint64> ephemeral5m;
        std::optional<qint64> ephemeral1h;
        bool operator==(const CacheCreation &) const = default;
    };

    // One model call of a response that was made of several.
    struct Iteration {
        std::optional<qint64> inputTokens;
        std::optional<qint64> outputTokens;
        std::optional<qint64> cacheReadInputTokens;
        std::optional<qint64> cacheCreationInputTokens;
        std::optional<QString> type; // "message" marks the main call
        std::optional<QString> model;
        bool operator==(const Iteration &) const = default;
    };

    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    std::optional<qint64> cacheReadInputTokens;
    std::optional<qint64> cacheCreationInputTokens;
    std::optional<CacheCreation> cacheCreation;
    std::optional<QString> speed;        // "fast" doubles the list price
    std::optional<QString> inferenceGeo; // "us" raises it by a tenth
    std::optional<std::vector<Iteration>> iterations;
    std::optional<QString> messageId; // the response these counts belong to, when the producer knows it

    [[nodiscard]] qint64 totalTokens() const;
    [[nodiscard]] qint64 contextTokens() const;
    [[nodiscard]] std::vector<std::pair<QString, TokenUsage>> otherModelUsages() const;

    // "999", "12.3K", "1.23M", "2.50B"
    [[nodiscard]] static QString compactCount(qint64 count);

    bool operator==(const TokenUsage &) const = default;
};

bool decodeJson(const simdjson::dom::element &value, TokenUsage &out);
bool decodeJson(const simdjson::dom::element &value, TokenUsage::Iteration &out);
bool decodeJson(const simdjson::dom::element &value, TokenUsage::CacheCreation &out);

// The same keys as decoding; absent fields are left out.
void writeJson(JsonWriter &writer, const TokenUsage &usage);

} // namespace kestrune
