/*
 * Turns a chat's responses into chart points with context size, cost and running total, and finds
 * the point under a horizontal position. One builder takes messages and also notes compactions,
 * the other takes usage records; both sum costs in input order. hoveredIndex measures against
 * plotRect, so drawing must use the same rectangle for the two to agree.
 */
#include "stats/usage_series.h"

#include "model/response_usage.h"
#include "stats/session_stats.h"

#include <cmath>

namespace kestrune {

namespace {

bool isCompactionNotice(const ChatMessage &message)
{
    if (message.role != MessageRole::Tool)
        return false;
    // A text content is one "text" block: never a notice.
    if (message.content().kind() != MessageContent::Kind::Blocks || message.content().blockList().empty())
        return false;
    const ContentBlock &first = message.content().blockList().front();
    return first.type == u"kestrune.notice" && first.name && *first.name == u"Conversation compacted";
}

} // namespace

UsageSeries UsageSeries::of(std::span<const ChatMessage> messages)
{
    // The response each message opens, by position.
    std::vector<const ResponseUsage::Response *> opens(messages.size(), nullptr);
    const auto responses = ResponseUsage::counted(messages);
    // response.message points into the span, so the subtraction gives its position. opens keeps
    // addresses of elements of responses, which must stay unchanged until the loop below ends.
    for (const auto &response : responses)
        opens[size_t(response.message - messages.data())] = &response;

    UsageSeries series;
    double total = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        const ChatMessage &message = messages[i];
        if (isCompactionNotice(message)) {
            // The index of the point still to come: after three points (0 to 2) a notice stores 3.
            series.compactions.push_back(qsizetype(series.points.size()));
            continue;
        }
        const ResponseUsage::Response *response = opens[i];
        if (!response)
            continue;
        const double cost = responseCost(response->usage, message.model, message.costUSD);
        total += cost;
        series.points.push_back({message.timestamp, response->usage.contextTokens(), cost, total});
    }
    // A compaction after the last response has no point to stand before.
    const qsizetype count = qsizetype(series.points.size());
    std::erase_if(series.compactions, [count](qsizetype index) { return index >= count; });
    return series;
}

UsageSeries UsageSeries::of(std::span<const UsageRecord> records)
{
    UsageSeries series;
    double total = 0;
    for (const UsageRecord &record : records) {
        const double cost = responseCost(record.usage, record.model, std::nullopt);
        total += cost;
        series.points.push_back({record.timestamp, record.usage.contextTokens(), cost, total});
    }
    return series;
}

QRectF UsageSeries::plotRect(QSizeF bounds)
{
    // 92 is 44 + 48 and 28 is 10 + 18: bounds of 300 by 128 leave a plot of 208 by 100. Narrow
    // bounds give a negative width, which hoveredIndex turns away.
    return QRectF(44, 10, bounds.width() - 92, bounds.height() - 28);
}

std::optional<qsizetype> UsageSeries::hoveredIndex(double x, QSizeF bounds, qsizetype count)
{
    const QRectF plot = plotRect(bounds);
    if (count < 2 || plot.width() <= 0)
        return std::nullopt;
    // Halves away from zero, as the points lie half a step apart on either side of a border.
    const double index = std::round((x - plot.left()) / plot.width() * double(count - 1));
    // With 5 points over a width of 400, 149 from the left is 1.49 and gives point 1, 150 gives
    // point 2. At -50 the value rounds to -1 and at 450 to 5, both outside.
    if (index < 0 || index >= double(count))
        return std::nullopt;
    return qsizetype(index);
}

} // namespace kestrune
