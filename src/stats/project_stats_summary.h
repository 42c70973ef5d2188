#pragma once

#include "stats/session_stats.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune {

// One line of a ranked list: a name, its count and an optional detail (a tool tip).
struct RankedItem {
    QString name;
    qint64 count = 0;
    std::optional<QString> detail;

    bool operator==(const RankedItem &) const = default;
};

// The sum of a project's session statistics, added one session at a time, and every figure, text and
// list the project statistics show. A response that several of the project's transcripts hold (a resumed
// session's copies, a sub-agent's) counts once: in the totals, days and models for the first session added
// that holds it, in the sessions' rows for the session that held it first (the one that began earliest).
// Thread: any (a plain value).
class ProjectStatsSummary {
public:
    // (number, caption) of one tile.
    using Tile = std::pair<QString, QString>;

    // One line of "Sessions by cost": the session and what its own responses cost, copies of another
    // session's responses left out.
    struct SessionRow {
        std::shared_ptr<const SessionStats> stats;
        double cost = 0;
    };

    void add(std::shared_ptr<const SessionStats> stats);

    [[nodiscard]] const std::vector<std::shared_ptr<const SessionStats>> &sessions() const { return m_sessions; }
    [[nodiscard]] const std::map<QDate, DayStats> &days() const { return m_days; }
    // Responses per model.
    [[nodiscard]] const QHash<QString, qint64> &models() const { return m_models; }
    // Tokens and cost per model, ordered by name.
    [[nodiscard]] const std::map<QString, UsageTotals> &modelUsage() const { return m_modelUsage; }
    [[nodiscard]] const ToolUsage::SkillCounts &skills() const { return m_skills; }
    [[nodiscard]] const ToolUsage::McpToolCounts &mcp() const { return m_mcp; }
    // Every counted response once.
    [[nodiscard]] const UsageTotals &totals() const { return m_totals; }
    [[nodiscard]] qint64 prompts() const { return m_prompts; }
    [[nodiscard]] qint64 messages() const { return m_messages; }

    [[nodiscard]] std::optional<Date> firstDate() const { return m_first; }
    [[nodiscard]] std::optional<Date> lastDate() const { return m_last; }
    [[nodiscard]] qint64 totalTokens() const { return m_totals.totalTokens(); }
    // Days with at least one message.
    [[nodiscard]] qint64 activeDays() const;
    // The longest run of consecutive active days.
    [[nodiscard]] qint64 longestStreak() const;
    // Sessions per agent kind: most first, equal counts by raw value.
    [[nodiscard]] std::vector<std::pair<Agent::ProviderType, qint64>> agentCounts() const;
    // "Mar 1, 2026 – Mar 9, 2026 · Claude Code 3, Codex CLI 1", or "No dated messages".
    [[nodiscard]] QString summaryLine() const;
    // The six tiles; total: the project's whole session count.
    [[nodiscard]] std::vector<Tile> tileFigures(qint64 total) const;
    // Most used first, equal counts by name.
    [[nodiscard]] std::vector<RankedItem> skillItems() const;
    // Servers by calls, each with its six most called tools as the detail.
    [[nodiscard]] std::vector<RankedItem> mcpItems() const;
    // Costliest first, then most messages, then in the order added.
    [[nodiscard]] std::vector<SessionRow> sessionsByCost() const;
    // The models that answered without a list price (and without a logged cost), sorted: their
    // responses count $0.
    [[nodiscard]] QStringList unpricedModels() const;

private:
    std::vector<std::shared_ptr<const SessionStats>> m_sessions;
    std::map<QDate, DayStats> m_days;
    QHash<QString, qint64> m_models;
    std::map<QString, UsageTotals> m_modelUsage;
    ToolUsage::SkillCounts m_skills;
    ToolUsage::McpToolCounts m_mcp;
    UsageTotals m_totals;
    qint64 m_prompts = 0;
    qint64 m_messages = 0;
    std::optional<Date> m_first;
    std::optional<Date> m_last;
    std::vector<double> m_rowCosts;                 // beside m_sessions
    std::unordered_map<quint64, size_t> m_owners;   // response key → the session whose row counts it
    std::set<QString> m_unpriced;
};

// "no price for a, b": the models a cost leaves out; empty for none.
[[nodiscard]] QString unpricedText(const QStringList &models);

// "$%.2f"
[[nodiscard]] QString dollars(double amount);

} // namespace kestrune
