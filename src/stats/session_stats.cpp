#include "stats/session_stats.h"

#include "base/saturating.h"
#include "model/model_pricing.h"
#include "model/response_usage.h"

#include <QDateTime>

#include <unordered_set>

namespace kestrune {

namespace {

bool carriesToolTraffic(const ChatMessage &message)
{
    if (message.content().kind() == MessageContent::Kind::Text)
        return false;
    for (const auto &block : message.content().blockList()) {
        if (block.isToolCall() || block.isToolResult())
            return true;
    }
    return false;
}

} // namespace

qint64 UsageTotals::totalTokens() const
{
    return saturatingAdd(saturatingAdd(inputTokens, outputTokens), saturatingAdd(cacheRead, cacheWrite));
}

void UsageTotals::add(const UsageTotals &more)
{
    inputTokens = saturatingAdd(inputTokens, more.inputTokens);
    outputTokens = saturatingAdd(outputTokens, more.outputTokens);
    cacheRead = saturatingAdd(cacheRead, more.cacheRead);
    cacheWrite = saturatingAdd(cacheWrite, more.cacheWrite);
    cost += more.cost;
}

void UsageTotals::addTokens(const TokenUsage &usage)
{
    inputTokens = saturatingAdd(inputTokens, usage.inputTokens.value_or(0));
    outputTokens = saturatingAdd(outputTokens, usage.outputTokens.value_or(0));
    cacheRead = saturatingAdd(cacheRead, usage.cacheReadInputTokens.value_or(0));
    cacheWrite = saturatingAdd(cacheWrite, usage.cacheCreationInputTokens.value_or(0));
}

double responseCost(const TokenUsage &usage, const std::optional<QString> &model, std::optional<double> loggedCost)
{
    if (loggedCost)
        return *loggedCost;
    double result = model ? cost(usage, *model).value_or(0) : 0;
    for (const auto &[sideModel, sideUsage] : usage.otherModelUsages())
        result += cost(sideUsage, sideModel).value_or(0);
    return result;
}

quint64 responseKey(QStringView responseId)
{
    // FNV-1a over the UTF-16 units: stable across runs, and 64 bits keep a collision among a project's
    // responses far below anything a user could notice.
    quint64 hash = 14695981039346656037ull;
    for (const QChar c : responseId) {
        hash ^= c.unicode();
        hash *= 1099511628211ull;
    }
    return hash == 0 ? 1 : hash;
}

QDate LocalDays::day(Date moment)
{
    const double seconds = moment.secondsSince1970();
    if (m_day.isValid() && seconds >= m_start && seconds < m_end)
        return m_day;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(moment.milliseconds(), Qt::LocalTime);
    m_day = local.date();
    m_start = double(m_day.startOfDay(Qt::LocalTime).toMSecsSinceEpoch()) / 1000.0;
    m_end = double(m_day.addDays(1).startOfDay(Qt::LocalTime).toMSecsSinceEpoch()) / 1000.0;
    return m_day;
}

void SessionStats::add(const TokenUsage &usage, const std::optional<QString> &model, std::optional<double> loggedCost,
                       std::optional<QDate> day, quint64 key)
{
    CountedResponse response;
    response.key = key;
    response.usage.addTokens(usage);
    response.usage.cost = responseCost(usage, model, loggedCost);
    response.day = day;

    inputTokens = saturatingAdd(inputTokens, response.usage.inputTokens);
    outputTokens = saturatingAdd(outputTokens, response.usage.outputTokens);
    cacheRead = saturatingAdd(cacheRead, response.usage.cacheRead);
    cacheWrite = saturatingAdd(cacheWrite, response.usage.cacheWrite);
    cost += response.usage.cost;
    if (day) {
        DayStats &stats = days[*day];
        stats.cost += response.usage.cost;
        stats.usage.add(response.usage);
    }
    // A model id in angle brackets names the agent itself ("<synthetic>"), not a model that answered.
    if (model && !model->startsWith(u'<')) {
        models[*model] += 1;
        response.model = *model;
    }
    responses.push_back(std::move(response));
}

UsageTotals SessionStats::totals() const
{
    return UsageTotals{inputTokens, outputTokens, cacheRead, cacheWrite, cost};
}

SessionStats SessionStats::make(Agent::Session session, std::span<const ChatMessage> messages,
                                const std::optional<std::vector<CodexRollout::UsageEntry>> &records,
                                std::span<const std::vector<ChatMessage>> subagents)
{
    SessionStats stats(std::move(session));
    LocalDays localDays;
    const auto dayOf = [&](const ChatMessage &message) -> std::optional<QDate> {
        if (!message.timestamp)
            return std::nullopt;
        return localDays.day(*message.timestamp);
    };

    for (const ChatMessage &message : messages) {
        if (message.role != MessageRole::User && message.role != MessageRole::Assistant)
            continue;
        const std::optional<QDate> day = dayOf(message);
        if (message.timestamp) {
            if (!stats.first || *message.timestamp < *stats.first)
                stats.first = message.timestamp;
            if (!stats.last || *message.timestamp > *stats.last)
                stats.last = message.timestamp;
        }
        const bool prompt = message.role == MessageRole::User && !carriesToolTraffic(message);
        if (message.role == MessageRole::Assistant || prompt)
            stats.messages += 1;
        if (prompt)
            stats.prompts += 1;
        if (day) {
            DayStats &dayStats = stats.days[*day];
            dayStats.messages += 1;
            if (prompt)
                dayStats.prompts += 1;
        }
    }

    // Responses of user and assistant messages alike: the walk keys them by response, not by role.
    std::unordered_set<quint64> seen;
    const auto addResponses = [&](std::span<const ChatMessage> transcript) {
        for (const auto &response : ResponseUsage::counted(transcript)) {
            const ChatMessage &message = *response.message;
            if (message.role != MessageRole::User && message.role != MessageRole::Assistant)
                continue;
            // Only the API's own response ids mean the same response in another transcript; within one,
            // ResponseUsage already counted each response once.
            const quint64 key = response.usage.messageId ? responseKey(*response.usage.messageId) : 0;
            if (key != 0 && !seen.insert(key).second)
                continue;
            stats.add(response.usage, message.model, message.costUSD, dayOf(message), key);
        }
    };

    if (records) {
        const std::optional<QDate> day = stats.last ? std::optional(localDays.day(*stats.last)) : std::nullopt;
        for (const auto &record : *records)
            stats.add(record.usage, record.model, std::nullopt, day);
    } else {
        addResponses(messages);
    }
    for (const auto &transcript : subagents) {
        addResponses(transcript);
        stats.subagents += 1;
    }

    for (auto &[day, dayStats] : stats.days)
        dayStats.sessions = 1;
    stats.skills = ToolUsage::skillCounts(messages);
    stats.mcp = ToolUsage::mcpToolCounts(messages);
    return stats;
}

} // namespace kestrune
