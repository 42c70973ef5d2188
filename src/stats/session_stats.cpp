/*
 * Builds one session's usage figures in a single walk. Messages are counted for prompts, dates and
 * days as they arrive, but their responses wait in m_pending, because a later copy can still
 * change the counts held in m_grouping. finish passes each waiting response to SessionStats::add,
 * which updates the totals, the day and the model counts together. Records must be set before the
 * first beginSubagent or finish, since endOwnTranscript uses them up there. finish comes last, as
 * it moves the result out.
 */
#include "stats/session_stats.h"

#include "base/saturating.h"
#include "model/model_pricing.h"
#include "model/response_usage.h"

#include <QDateTime>


namespace kestrune {

namespace {

// Tells a typed user message from one that carries tool results under the user role. One tool
// block is enough, even among text blocks.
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

// Each count saturates on its own, while the cost is an ordinary floating-point sum.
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
    // A logged cost of 0 still counts as logged, and it stands for the side models' parts too.
    if (loggedCost)
        return *loggedCost;
    // A model without a price adds 0 here; SessionStats::add lists such models in unpricedModels,
    // so the gap stays visible.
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
        // Unsigned multiplication wraps modulo 2^64, which the hash relies on.
        hash *= 1099511628211ull;
    }
    // 0 is reserved for "no id" in CountedResponse, so a hash that happens to be 0 moves to 1.
    return hash == 0 ? 1 : hash;
}

QDate LocalDays::day(Date moment)
{
    const double seconds = moment.secondsSince1970();
    // The range includes its start and excludes its end, so midnight belongs to the new day. m_day
    // is invalid until the first lookup, which therefore always computes the bounds.
    if (m_day.isValid() && seconds >= m_start && seconds < m_end)
        return m_day;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(moment.milliseconds(), Qt::LocalTime);
    m_day = local.date();
    m_start = double(m_day.startOfDay(Qt::LocalTime).toMSecsSinceEpoch()) / 1000.0;
    // The end is the next day's own start, not the start plus 24 hours: a day on which the clocks
    // change can last 23 or 25 hours.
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
    // An undated response still counts in the totals, so the days can add up to less than the
    // session.
    if (day) {
        DayStats &stats = days[*day];
        // The cost goes to both stats.cost and, through add, stats.usage.cost; the two must stay
        // equal.
        stats.cost += response.usage.cost;
        stats.usage.add(response.usage);
    }
    // A list price is missed only where it was needed: not beside a logged cost, nor for a
    // response without tokens.
    if (!loggedCost && response.usage.totalTokens() >= 1) {
        if (model && !model->startsWith(u'<') && !ModelPricing::lookup(*model))
            unpricedModels.insert(*model);
        for (const auto &[sideModel, sideUsage] : usage.otherModelUsages()) {
            if (!ModelPricing::lookup(sideModel))
                unpricedModels.insert(sideModel);
        }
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
                                const std::optional<std::vector<UsageRecord>> &records,
                                std::span<const std::vector<ChatMessage>> subagents)
{
    // Records go in before the messages, so the session's own responses are not collected
    // needlessly.
    SessionStatsWalk walk(std::move(session));
    if (records)
        walk.setRecords(*records);
    walk.addMessages(messages);
    for (const auto &transcript : subagents) {
        walk.beginSubagent();
        walk.addMessages(transcript);
    }
    return std::move(walk).finish();
}

SessionStatsWalk::SessionStatsWalk(Agent::Session session) : m_stats(std::move(session)) {}

std::optional<QDate> SessionStatsWalk::dayOf(const ChatMessage &message)
{
    if (!message.timestamp)
        return std::nullopt;
    return m_localDays.day(*message.timestamp);
}

void SessionStatsWalk::addMessages(std::span<const ChatMessage> messages)
{
    // This branch returns before the skill and MCP counts, which therefore cover the session's own
    // transcript only.
    if (m_inSubagent) {
        // A sub-agent's messages are not the user's prompts, nor the session's messages beside a transcript of
        // its own; where that transcript is gone (or held none), they are all that is left of the session.
        if (m_subagentsStandIn)
            countMessages(messages, false);
        collectResponses(messages);
        return;
    }
    countMessages(messages, true);
    SessionStats &stats = m_stats;
    // The named variable keeps the returned map alive while the loop runs over its range.
    for (auto it = ToolUsage::skillCounts(messages); const auto &[skill, uses] : it.asKeyValueRange())
        stats.skills[skill] += uses;
    // Counts are added, not assigned, because a transcript can arrive in several pieces.
    for (auto it = ToolUsage::mcpToolCounts(messages); const auto &[server, tools] : it.asKeyValueRange()) {
        auto &sum = stats.mcp[server];
        for (auto tool = tools.cbegin(); tool != tools.cend(); ++tool)
            sum[tool.key()] += tool.value();
    }
    // With usage records, the messages' own usage is not counted.
    if (!m_records)
        collectResponses(messages);
}

void SessionStatsWalk::countMessages(std::span<const ChatMessage> messages, bool userPrompts)
{
    SessionStats &stats = m_stats;
    for (const ChatMessage &message : messages) {
        if (message.role != MessageRole::User && message.role != MessageRole::Assistant)
            continue;
        // Set even for a message that only carries tool results. endOwnTranscript reads it to
        // decide whether sub-agents stand in for the session.
        m_counted = true;
        const std::optional<QDate> day = dayOf(message);
        if (message.timestamp) {
            if (!stats.first || *message.timestamp < *stats.first)
                stats.first = message.timestamp;
            if (!stats.last || *message.timestamp > *stats.last)
                stats.last = message.timestamp;
        }
        // The session's total leaves out user messages with tool traffic, but the day's does not:
        // a typed prompt, an assistant message and a tool result on one day give messages 2,
        // prompts 1 and a day count of 3.
        const bool typed = message.role == MessageRole::User && !carriesToolTraffic(message);
        const bool prompt = typed && userPrompts;
        if (message.role == MessageRole::Assistant || typed)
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
}

void SessionStatsWalk::setRecords(std::vector<UsageRecord> records)
{
    m_records = std::move(records);
}

void SessionStatsWalk::beginSubagent()
{
    // Only the first sub-agent closes the session's own transcript; later ones find it closed.
    if (!m_ownEnded)
        endOwnTranscript();
    m_grouping.beginTranscript();
    m_inSubagent = true;
    m_stats.subagents += 1;
}

void SessionStatsWalk::collectResponses(std::span<const ChatMessage> messages)
{
    // Responses of user and assistant messages alike: the walk keys them by response, not by role.
    for (const ChatMessage &message : messages) {
        const auto joined = m_grouping.add(message);
        // Only a response's first line gets a pending entry; later lines reach the grouping alone.
        if (!joined || !joined->first)
            continue;
        const bool counts = message.role == MessageRole::User || message.role == MessageRole::Assistant;
        // Lines of other roles are stored too, marked as not counting: finish pairs entry i with
        // the grouping's usage i, and a gap would shift all later pairs.
        m_pending.push_back({message.model, message.costUSD, counts ? dayOf(message) : std::nullopt, counts});
    }
}

void SessionStatsWalk::endOwnTranscript()
{
    m_ownEnded = true;
    // Fixed before any sub-agent message is counted, so the first sub-agent's messages cannot
    // switch it off for the next.
    m_subagentsStandIn = !m_counted;
    if (!m_records)
        return;
    // Undated records (Codex's) fall on the day of the session's last dated message.
    const std::optional<QDate> lastDay = m_stats.last ? std::optional(m_localDays.day(*m_stats.last)) : std::nullopt;
    for (const auto &record : *m_records) {
        const quint64 key = record.usage.messageId ? responseKey(*record.usage.messageId) : 0;
        // Keys stay in m_recorded so that finish can skip a sub-agent's copy of a recorded
        // response. Records without an id have key 0 and are all added.
        if (key != 0 && !m_recorded.insert(key).second)
            continue;
        m_stats.add(record.usage, record.model, std::nullopt,
                    record.timestamp ? std::optional(m_localDays.day(*record.timestamp)) : lastDay, key);
    }
    m_records.reset();
    // Records given after some messages: those messages' own usage does not count beside them.
    m_pending.clear();
    // Replaced together with m_pending, because the two are matched by index.
    m_grouping = ResponseUsage::Grouping();
}

SessionStats SessionStatsWalk::finish() &&
{
    // Without a sub-agent nothing has closed the transcript yet, and the records would still be
    // waiting.
    if (!m_ownEnded)
        endOwnTranscript();
    // Each response once over the session's transcript and its sub-agents', with the final counts of all its
    // copies and the first copy's model, cost and day.
    for (size_t i = 0; i < m_pending.size(); ++i) {
        const Pending &response = m_pending[i];
        if (!response.counts)
            continue;
        // Read only now, when all copies are in and the counts are final.
        const TokenUsage &usage = m_grouping.usage(i);
        const quint64 key = usage.messageId ? responseKey(*usage.messageId) : 0;
        if (key != 0 && m_recorded.contains(key))
            continue;
        m_stats.add(usage, response.model, response.loggedCost, response.day, key);
    }
    // Done last because both message counting and SessionStats::add can create days; summed over
    // sessions, these ones give the active sessions of a day.
    for (auto &[day, dayStats] : m_stats.days)
        dayStats.sessions = 1;
    return std::move(m_stats);
}

} // namespace kestrune
