#pragma once

#include "model/token_usage.h"

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <optional>
#include <span>

namespace kestrune {

// List prices of the Anthropic and OpenAI models, found by model-id prefix, and the cost of a usage at them.
// Thread: any (the table is built once on first use and read-only afterwards).
struct ModelPricing {
    // US dollars per 1,000,000 tokens.
    struct Rates {
        double input = 0;
        double output = 0;
        double cacheRead = 0;
        double cacheWrite = 0;     // 5-minute lifetime, and cache writes without a split by lifetime
        double cacheWriteLong = 0; // 1-hour lifetime
        bool operator==(const Rates &) const = default;
    };
    // Replaces the base rates, all five together, for a prompt larger than the threshold.
    struct LongContext {
        qint64 threshold = 0;
        Rates rates;
        bool operator==(const LongContext &) const = default;
    };
    struct Row;

    Rates base;
    std::optional<LongContext> longContext;

    // Model ids longer than this are no model the table knows, whatever surrounds the name.
    static constexpr qsizetype kLongestModelName = 256;
    // The row for a model id as an agent wrote it (vendor prefixes, dates and version tags around the name).
    [[nodiscard]] static std::optional<ModelPricing> lookup(QStringView model);
    // Whether the text after a matched key still names the same model: a date, a version tag or pin.
    [[nodiscard]] static bool isVersionSuffix(QStringView tail);
    // Longest key first; keys of equal length keep their stored order.
    [[nodiscard]] static std::span<const Row> table();

    bool operator==(const ModelPricing &) const = default;
};

struct ModelPricing::Row {
    QLatin1String key; // lower-case model-id prefix
    ModelPricing pricing;
};

// The cost of the usage at list prices in US dollars; absent when the model has no list price. Parts of the
// response that ran on other models (TokenUsage::otherModelUsages) are not included.
[[nodiscard]] std::optional<double> cost(const TokenUsage &usage, QStringView model);

// The hover text of a message's usage: the counts, their list price when the model has one, and fast mode.
[[nodiscard]] QString tooltip(const TokenUsage &usage, const std::optional<QString> &model);

} // namespace kestrune
