#pragma once

#include "model/chat_message.h"
#include "model/usage_record.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// The figures of the "Chat Info" sheet, computed from one session's transcript. Pure functions.
// Thread: any.
namespace SessionInfo {

using ResponseEntry = UsageRecord; // one model response: its usage and model

inline const QString kMessages = QStringLiteral("Messages");
inline const QString kTokens = QStringLiteral("Tokens");
inline const QString kCache = QStringLiteral("Cache");
inline const QString kCost = QStringLiteral("Cost");
inline const QString kModels = QStringLiteral("Models");
inline const QString kNotFromModel = QStringLiteral("Not from a model");
inline const QString kStarted = QStringLiteral("Started");
inline const QString kSpan = QStringLiteral("Span");
inline const QString kSubagents = QStringLiteral("Sub-agents");

// The eight statistic rows by title; with subagents given, also the "Sub-agents" row. records: a Codex
// rollout's usage records, which replace the messages' usage.
[[nodiscard]] QHash<QString, QString> statisticRows(std::span<const ChatMessage> messages,
                                                    const std::optional<std::vector<ResponseEntry>> &records,
                                                    const std::vector<std::vector<ChatMessage>> *subagents = nullptr);

// The responses of a transcript, each once by response id with its final counts (also those whose counts
// are all 0).
[[nodiscard]] std::vector<ResponseEntry> responseEntries(std::span<const ChatMessage> messages);
// The logged cost of the responses: each response's once, as its first line logged it; responses without
// tokens add none.
[[nodiscard]] double loggedCost(std::span<const ChatMessage> messages);

// The responses at list prices: their total, whether any had a price, and the models (and side models) without one.
struct ListPriceEstimate {
    double total = 0;
    bool priced = false;
    QStringList unpriced; // sorted
};
[[nodiscard]] ListPriceEstimate listPriceEstimate(std::span<const ResponseEntry> responses);

[[nodiscard]] QString costText(double loggedCost, std::span<const ResponseEntry> responses);
[[nodiscard]] QString modelsText(std::span<const ChatMessage> messages, std::span<const ResponseEntry> responses);
[[nodiscard]] QString notFromModelText(std::span<const ChatMessage> messages);
// "N min" up to 59 minutes, else "%.1f h", of the whole minutes between the two moments.
[[nodiscard]] QString spanText(double seconds);

} // namespace SessionInfo
} // namespace kestrune
