/*
 * Folds session statistics into running project sums and derives the figures, ranked lists and
 * texts from them. add() alone changes the state; the other methods compute their result anew on
 * each call. m_sessions and m_rowCosts grow in step, so one index names the same session in both,
 * and m_owners maps a response key to such an index to recognise copies. Totals, days and models
 * follow the order of the add() calls, whereas row costs follow which session began first.
 */
#include "stats/project_stats_summary.h"

#include "base/saturating.h"
#include "model/display_dates.h"

#include <QStringList>

#include <algorithm>

namespace kestrune {

namespace {

const DateFormatter &abbreviatedDateFormatter()
{
    // Built on the first call and then shared; the language guards the initialisation of a local
    // static against concurrent first calls.
    static const DateFormatter formatter = DateFormatter::styled(DateFormatter::Style::Medium, DateFormatter::Style::None);
    return formatter;
}

// Count descending, then name ascending.
template<typename T>
void sortRanked(std::vector<T> &items)
{
    // Items equal in both count and name may come out in either order, since std::sort is not
    // stable.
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
    // Only these three figures are taken from the session's days. Cost and usage per day are added
    // from the responses further down, where copies are skipped.
    for (const auto &[day, dayStats] : session.days) {
        DayStats &sum = m_days[day];
        sum.prompts += dayStats.prompts;
        sum.messages += dayStats.messages;
        sum.sessions += dayStats.sessions;
    }
    // The position this session will have once it is pushed at the end; m_owners stores it before
    // that.
    const size_t index = m_sessions.size();
    // The row starts with the session's full cost, and copied responses are subtracted from it
    // below.
    m_rowCosts.push_back(session.cost);
    // Usage comes from the responses, so that one another session already brought is left out.
    for (const CountedResponse &response : session.responses) {
        // Key 0 is never entered in m_owners, so each response with it counts in full.
        if (response.key != 0) {
            // try_emplace leaves an existing entry alone and returns it, so owner then names the
            // row that holds the response so far.
            const auto [owner, added] = m_owners.try_emplace(response.key, index);
            if (!added) {
                // A copy: one row keeps the response, the one of the session that held it first.
                size_t &holder = owner->second;
                // Say row A costs 5, the new session B costs 3, and both hold a response of cost
                // 1. If B began earlier, A falls to 4 and B becomes the holder; otherwise B falls
                // to 2. When either session has no first date, the present holder keeps the
                // response.
                const bool earlier = session.first && m_sessions[holder]->first && *session.first < *m_sessions[holder]->first;
                m_rowCosts[earlier ? holder : index] -= response.usage.cost;
                if (earlier)
                    holder = index;
                // Even when the row changes hands, the totals, day and model sums keep the copy
                // that was added first.
                continue;
            }
        }
        m_totals.add(response.usage);
        // A response without a day still counts in the totals, so the daily costs can add up to
        // less than the total cost. The same goes for an empty model name and the model sums.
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
    m_unpriced.insert(session.unpricedModels.cbegin(), session.unpricedModels.cend());
    m_prompts += session.prompts;
    m_messages += session.messages;
    // An undated session leaves the range as it is; the first dated one sets both ends.
    if (session.first && (!m_first || *session.first < *m_first))
        m_first = session.first;
    if (session.last && (!m_last || *session.last > *m_last))
        m_last = session.last;
    // Moved only now: session refers into this object, and index had to be taken before the vector
    // grew.
    m_sessions.push_back(std::move(stats));
}

qint64 ProjectStatsSummary::activeDays() const
{
    // A day can have an entry without messages, as a response's day creates one too, so the size
    // of the map would not do.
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
        // Active days 1, 2, 4, 5 and 6 of a month give runs of 1, 2, 1, 2 and 3, so the result is
        // 3. Days without messages leave previous untouched, which makes the next active day start
        // again at 1.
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
    // Sorted by count, with the raw value as tie-break so that the order does not vary between
    // calls.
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
    // The session count is passed in because m_sessions holds only what has been added so far.
    return {
        {QString::number(total), QStringLiteral("sessions")},
        {QString::number(m_prompts), QStringLiteral("prompts")},
        {QString::number(m_messages), QStringLiteral("messages")},
        {TokenUsage::compactCount(totalTokens()), QStringLiteral("tokens")},
        {dollars(m_totals.cost), m_unpriced.empty() ? QStringLiteral("≈ cost")
                                                    : QStringLiteral("≈ cost · ") + unpricedText(unpricedModels())},
        {QString::number(activeDays()), QStringLiteral("active days")},
    };
}

std::vector<RankedItem> ProjectStatsSummary::skillItems() const
{
    std::vector<RankedItem> items;
    items.reserve(size_t(m_skills.size()));
    for (auto it = m_skills.cbegin(); it != m_skills.cend(); ++it)
        items.push_back({it.key(), it.value(), std::nullopt});
    // QHash iterates in no particular order; sorting gives the list a stable one.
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
        // Sorted before the cut, so the detail keeps the most called tools: of 8 tools it lists
        // six, then "2 more tools".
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

std::vector<ProjectStatsSummary::SessionRow> ProjectStatsSummary::sessionsByCost() const
{
    std::vector<SessionRow> rows;
    rows.reserve(m_sessions.size());
    for (size_t i = 0; i < m_sessions.size(); ++i) {
        // Subtracted sums of doubles may end a hair below zero.
        rows.push_back({m_sessions[i], std::max(m_rowCosts[i], 0.0)});
    }
    // Row costs were clamped to zero before this, so a tiny negative remainder ties with a true 0
    // and the message count decides. The stable sort keeps full ties in the order added.
    std::stable_sort(rows.begin(), rows.end(), [](const SessionRow &a, const SessionRow &b) {
        return a.cost != b.cost ? a.cost > b.cost : a.stats->messages > b.stats->messages;
    });
    return rows;
}

QStringList ProjectStatsSummary::unpricedModels() const
{
    // The set has already dropped repeated names and keeps them sorted.
    return QStringList(m_unpriced.cbegin(), m_unpriced.cend());
}

QString unpricedText(const QStringList &models)
{
    return models.isEmpty() ? QString() : QStringLiteral("no price for ") + models.join(QStringLiteral(", "));
}

} // namespace kestrune
