#pragma once

#include "base/date.h"
#include "model/chat_message.h"
#include "model/usage_record.h"

#include <QRectF>
#include <QSizeF>

#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// One model response of a chat: its context size and what it cost.
struct UsagePoint {
    std::optional<Date> time;
    qint64 context = 0; // TokenUsage::contextTokens of the response
    double cost = 0;    // this response alone, US dollars
    double total = 0;   // this response and every one before it

    bool operator==(const UsagePoint &) const = default;
};

// A chat's responses in order, with the places where the conversation was compacted. Thread: any (a value).
struct UsageSeries {
    std::vector<UsagePoint> points;
    // k: the conversation was compacted just before point k; always below points.size().
    std::vector<qsizetype> compactions;

    // One point per response (counted once, with its final counts, at its first line) and one index per
    // "Conversation compacted" notice that a response follows.
    [[nodiscard]] static UsageSeries of(std::span<const ChatMessage> messages);
    // One point per usage record, in order: the chats whose agent records usage apart from the messages.
    [[nodiscard]] static UsageSeries of(std::span<const UsageRecord> records);

    // Where the chart draws in bounds: 44 left, 10 top, 48 right and 18 bottom left free for the labels.
    [[nodiscard]] static QRectF plotRect(QSizeF bounds);
    // The point under x for a series of count points: the nearest one, while x is within half a step of
    // the plot's points; nothing otherwise (and for fewer than two points or a plot without width).
    [[nodiscard]] static std::optional<qsizetype> hoveredIndex(double x, QSizeF bounds, qsizetype count);

    bool operator==(const UsageSeries &) const = default;
};

} // namespace kestrune
