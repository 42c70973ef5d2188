#pragma once

#include "base/date.h"
#include "model/agent.h"
#include "model/tool_use_accounting.h"
#include "model/chat_message.h"
#include "model/response_usage.h"
#include "model/usage_record.h"

#include <QDate>
#include <QHash>
#include <QString>

#include <map>
#include <set>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

namespace kestrune {

// Token counts and their cost, summed.
struct UsageTotals {
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheRead = 0;
    qint64 cacheWrite = 0;
    double cost = 0; // US dollars

    [[nodiscard]] qint64 totalTokens() const;
    // Sums saturate: the counts come from agents' files.
    void add(const UsageTotals &more);
    // The four counts of a usage (absent ones as 0); the cost is left as it is.
    void addTokens(const TokenUsage &usage);

    bool operator==(const UsageTotals &) const = default;
};

// One local calendar day of a session, or of a project once sessions are summed.
struct DayStats {
    qint64 prompts = 0;
    qint64 messages = 0;  // user and assistant messages, those carrying tool traffic included
    double cost = 0;      // US dollars of the responses of the day
    qint64 sessions = 0;  // 1 within one session; the active sessions once summed
    UsageTotals usage;    // the day's tokens; usage.cost equals cost

    bool operator==(const DayStats &) const = default;
};

// One model response as counted, kept so that a project counts a response once when several of its
// transcripts hold it (a resumed session copies the responses before it, a side question its parent's).
struct CountedResponse {
    quint64 key = 0; // a hash of the API's response id; 0 when the response has none
    UsageTotals usage;
    std::optional<QDate> day;
    QString model; // empty without a model
};

// The usage figures of one session: prompts, messages, tokens, cost, models, dates, days, skills and MCP
// calls, from one walk over its transcript. A plain value. Thread: any.
struct SessionStats {
    explicit SessionStats(Agent::Session session) : session(std::move(session)) {}

    Agent::Session session;
    qint64 prompts = 0;
    qint64 messages = 0; // assistant messages plus prompts
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheRead = 0;
    qint64 cacheWrite = 0;
    double cost = 0; // US dollars: logged costs, else list prices, of the counted responses
    QHash<QString, qint64> models; // model id → counted responses; ids beginning with "<" are left out
    std::optional<Date> first;
    std::optional<Date> last;
    std::map<QDate, DayStats> days; // local calendar days
    ToolUsage::SkillCounts skills;
    ToolUsage::McpToolCounts mcp;
    std::vector<CountedResponse> responses;
    qint64 subagents = 0; // sub-agent transcripts whose responses count here
    std::set<QString> unpricedModels; // models (and side models) of responses with neither a logged cost nor a list price

    // The walk over a transcript. records: the usage records of a Codex rollout or a Gemini or Qwen chat,
    // which then replace the messages' own usage, each response once by its id; a record without a time of
    // its own falls on the day of the last dated message. subagents: the transcripts of
    // the session's sub-agents, whose responses count (once each, by response id, also against the main
    // transcript) but whose messages are not the user's prompts, nor the session's messages unless the main
    // transcript has none.
    [[nodiscard]] static SessionStats make(Agent::Session session, std::span<const ChatMessage> messages,
                                           const std::optional<std::vector<UsageRecord>> &records = {},
                                           std::span<const std::vector<ChatMessage>> subagents = {});

    // Adds one counted response: its tokens, its cost (logged, else list prices of its own and its side
    // models) to the totals, its day and its model. key: see CountedResponse.
    void add(const TokenUsage &usage, const std::optional<QString> &model, std::optional<double> loggedCost,
             std::optional<QDate> day, quint64 key = 0);

    [[nodiscard]] UsageTotals totals() const;
};

// The local calendar day of a moment, remembering the last day's bounds: transcripts are mostly in time
// order, so most lookups skip the time-zone rules. Thread: one owner.
class LocalDays {
public:
    [[nodiscard]] QDate day(Date moment);

private:
    QDate m_day;
    double m_start = 0; // seconds since 1970 of the day's first moment
    double m_end = 0;   // ... and of the next day's
};

// The walk of SessionStats::make over transcripts that arrive in pieces as they are read, so that no whole
// transcript need be held: the session's own messages, its usage records, then each sub-agent's messages.
// A response is counted once over all its copies in these transcripts, with the largest counts any copy
// carries. Thread: one owner.
class SessionStatsWalk {
public:
    explicit SessionStatsWalk(Agent::Session session);

    // The next messages, in transcript order: the session's own, or after beginSubagent the sub-agent's.
    void addMessages(std::span<const ChatMessage> messages);
    // A Codex rollout's or a Gemini or Qwen chat's usage records: they replace the messages' own usage.
    void setRecords(std::vector<UsageRecord> records);
    // Ends the transcript before; the messages that follow are a sub-agent's.
    void beginSubagent();
    [[nodiscard]] SessionStats finish() &&;

private:
    // A response's first counting line, as it stands for the response once its last line is in.
    struct Pending {
        std::optional<QString> model;
        std::optional<double> loggedCost;
        std::optional<QDate> day;
        bool counts = false; // a user or assistant message
    };

    [[nodiscard]] std::optional<QDate> dayOf(const ChatMessage &message);
    // The session's messages, prompts, dates and days; userPrompts: a typed user message is the user's prompt.
    void countMessages(std::span<const ChatMessage> messages, bool userPrompts);
    void collectResponses(std::span<const ChatMessage> messages);
    // Adds the records, each once by response id, in place of the transcript's own responses.
    void endOwnTranscript();

    SessionStats m_stats;
    LocalDays m_localDays;
    // One over the session's transcript and its sub-agents': a response several of them hold is one response.
    ResponseUsage::Grouping m_grouping;
    std::vector<Pending> m_pending; // beside the grouping's responses
    std::optional<std::vector<UsageRecord>> m_records;
    std::unordered_set<quint64> m_recorded; // the records' response keys
    bool m_counted = false;          // a user or assistant message counted as the session's
    bool m_ownEnded = false;
    bool m_inSubagent = false;
    bool m_subagentsStandIn = false; // the session's own transcript gave no message: its sub-agents' count
};

// What one response costs: the logged cost when there is one, else the list price of its usage for its
// model plus that of the parts that ran on other models; unknown prices count 0.
[[nodiscard]] double responseCost(const TokenUsage &usage, const std::optional<QString> &model,
                                  std::optional<double> loggedCost);

// The key a response's id counts under across sessions (never 0).
[[nodiscard]] quint64 responseKey(QStringView responseId);

} // namespace kestrune
