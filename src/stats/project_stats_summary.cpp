#include "stats/project_stats_summary.h"

#include "base/saturating.h"
#include "model/display_dates.h"

#include <QStringList>

#include <algorithm>

namespace kestrune {

namespace {

const DateFormatter &abbreviatedDateFormatter()
{
    static const DateFormatter formatter = DateFormatter::styled(DateFormatter::Style::Medium, DateFormatter::Style::None);
    return formatter;
}

// Count descending, then name ascending.
template<typename T>
void sortRanked(std::vector<T> &items)
{
    std::sort(items.begin(), items.end(), [](const T &a, const T &b) {
        return a.count != b.count ? a.count > b.count : a.name < b.name;
    });
}

constexpr int kToolsInDetail = 6;

} // namespace

QString dollars(double amount)
{
    return QString::asprintf("$%.2f", amount);
}

void ProjectStatsSummary::add(std::shared_ptr<const SessionStats> stats)
{
    const SessionStats &session = *stats;
    for (const auto &[day, dayStats] : session.days) {
        DayStats &sum = m_days[day];
        sum.prompts += dayStats.prompts;
        sum.messages += dayStats.messages;
        sum.sessions += dayStats.sessions;
    }
    // Usage comes from the responses, so that one another session already brought is left out.
    for (const CountedResponse &response : session.responses) {
        if (response.key != 0 && !m_responseKeys.insert(response.key).second)
            continue;
        m_totals.add(response.usage);
        if (response.day) {
            DayStats &day = m_days[*response.day];
            day.cost += response.usage.cost;
            day.usage.add(response.usage);
        }
        if (!response.model.isEmpty()) {
            m_models[response.model] += 1;
            m_modelUsage[response.model].add(response.usage);
        }
    }
    for (auto it = session.skills.cbegin(); it != session.skills.cend(); ++it)
        m_skills[it.key()] += it.value();
    for (auto server = session.mcp.cbegin(); server != session.mcp.cend(); ++server) {
        auto &tools = m_mcp[server.key()];
        for (auto tool = server.value().cbegin(); tool != server.value().cend(); ++tool)
            tools[tool.key()] += tool.value();
    }
    m_prompts += session.prompts;
    m_messages += session.messages;
    if (session.first && (!m_first || *session.first < *m_first))
        m_first = session.first;
    if (session.last && (!m_last || *session.last > *m_last))
        m_last = session.last;
    m_sessions.push_back(std::move(stats));
}

qint64 ProjectStatsSummary::activeDays() const
{
    return std::count_if(m_days.cbegin(), m_days.cend(), [](const auto &entry) { return entry.second.messages >= 1; });
}

qint64 ProjectStatsSummary::longestStreak() const
{
    qint64 run = 0;
    qint64 best = 0;
    std::optional<QDate> previous;
    // The map is in day order; calendar days step over changes of daylight-saving time.
    for (const auto &[day, stats] : m_days) {
        if (stats.messages < 1)
            continue;
        run = previous && previous->addDays(1) == day ? run + 1 : 1;
        best = std::max(best, run);
        previous = day;
    }
    return best;
}

std::vector<std::pair<Agent::ProviderType, qint64>> ProjectStatsSummary::agentCounts() const
{
    std::map<Agent::ProviderType, qint64> counts;
    for (const auto &stats : m_sessions)
        counts[stats->session.providerType()] += 1;
    std::vector<std::pair<Agent::ProviderType, qint64>> result(counts.cbegin(), counts.cend());
    std::sort(result.begin(), result.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : Agent::rawValue(a.first) < Agent::rawValue(b.first);
    });
    return result;
}

QString ProjectStatsSummary::summaryLine() const
{
    if (!m_first || !m_last)
        return QStringLiteral("No dated messages");
    QStringList agents;
    for (const auto &[type, count] : agentCounts())
        agents << Agent::displayName(type) + u' ' + QString::number(count);
    const auto &format = abbreviatedDateFormatter();
    return format.string(*m_first) + QStringLiteral(" – ") + format.string(*m_last) + QStringLiteral(" · ")
        + agents.join(QStringLiteral(", "));
}

std::vector<ProjectStatsSummary::Tile> ProjectStatsSummary::tileFigures(qint64 total) const
{
    return {
        {QString::number(total), QStringLiteral("sessions")},
        {QString::number(m_prompts), QStringLiteral("prompts")},
        {QString::number(m_messages), QStringLiteral("messages")},
        {TokenUsage::compactCount(totalTokens()), QStringLiteral("tokens")},
        {dollars(m_totals.cost), QStringLiteral("≈ cost")},
        {QString::number(activeDays()), QStringLiteral("active days")},
    };
}

std::vector<RankedItem> ProjectStatsSummary::skillItems() const
{
    std::vector<RankedItem> items;
    items.reserve(size_t(m_skills.size()));
    for (auto it = m_skills.cbegin(); it != m_skills.cend(); ++it)
        items.push_back({it.key(), it.value(), std::nullopt});
    sortRanked(items);
    return items;
}

std::vector<RankedItem> ProjectStatsSummary::mcpItems() const
{
    std::vector<RankedItem> items;
    for (auto server = m_mcp.cbegin(); server != m_mcp.cend(); ++server) {
        std::vector<RankedItem> tools;
        qint64 calls = 0;
        for (auto tool = server.value().cbegin(); tool != server.value().cend(); ++tool) {
            tools.push_back({tool.key(), tool.value(), std::nullopt});
            calls = saturatingAdd(calls, tool.value());
        }
        sortRanked(tools);
        QStringList lines;
        for (size_t i = 0; i < tools.size() && i < size_t(kToolsInDetail); ++i)
            lines << tools[i].name + QStringLiteral("  ") + QString::number(tools[i].count);
        QString detail = lines.join(u'\n');
        if (tools.size() > size_t(kToolsInDetail))
            detail += u'\n' + QString::number(tools.size() - size_t(kToolsInDetail)) + QStringLiteral(" more tools");
        items.push_back({ToolUsage::mcpServerDisplayName(server.key()), calls, detail});
    }
    sortRanked(items);
    return items;
}

std::vector<std::shared_ptr<const SessionStats>> ProjectStatsSummary::sessionsByCost() const
{
    auto sorted = m_sessions;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return a->cost != b->cost ? a->cost > b->cost : a->messages > b->messages;
    });
    return sorted;
}

} // namespace kestrune
