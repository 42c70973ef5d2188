// The list functions of DataLoader: delivery order, merging scanned items, the saved-list overlay.
#include "loading/data_loader.h"

#include "base/background_work.h"
#include "model/recorded_path.h"
#include "model/text_helpers.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kestrune {

namespace {

using Agent::Project;
using Agent::Session;

// Unicode code point order over UTF-16: surrogates (U+D800–U+DFFF) encode code points above U+FFFF, so
// they must sort after U+E000–U+FFFF, where plain code unit order puts them before.
int compareCodePoints(QStringView left, QStringView right)
{
    const qsizetype length = std::min(left.size(), right.size());
    for (qsizetype i = 0; i < length; ++i) {
        char32_t a = left[i].unicode();
        char32_t b = right[i].unicode();
        if (a == b)
            continue;
        if (a >= 0xD800 && b >= 0xD800) {
            a += a >= 0xE000 ? -0x800 : 0x2000;
            b += b >= 0xE000 ? -0x800 : 0x2000;
        }
        return a < b ? -1 : 1;
    }
    if (left.size() == right.size())
        return 0;
    return left.size() < right.size() ? -1 : 1;
}

// A date that compares sanely: a NaN would break the strict weak order the sorts rely on.
double sortableSeconds(Date date)
{
    const double seconds = date.secondsSince1970();
    return std::isnan(seconds) ? Date::distantPast().secondsSince1970() : seconds;
}

// Sorts newest first, equal dates by key text. The key texts are built only for dates that tie, once each:
// a provider that dates every session alike would otherwise build them O(n log n) times.
void orderSessions(std::vector<Session> &sessions)
{
    if (sessions.size() < 2)
        return;
    std::vector<qsizetype> order(sessions.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<std::optional<QString>> keyTexts(sessions.size());
    const auto keyText = [&](qsizetype index) -> const QString & {
        auto &text = keyTexts[size_t(index)];
        if (!text)
            text = sessions[size_t(index)].key().description();
        return *text;
    };
    std::stable_sort(order.begin(), order.end(), [&](qsizetype left, qsizetype right) {
        const double a = sortableSeconds(sessions[size_t(left)].lastModified());
        const double b = sortableSeconds(sessions[size_t(right)].lastModified());
        if (a != b)
            return a > b;
        return compareCodePoints(keyText(left), keyText(right)) < 0;
    });
    if (std::is_sorted(order.begin(), order.end()))
        return;
    std::vector<Session> sorted;
    sorted.reserve(sessions.size());
    for (const qsizetype index : order)
        sorted.push_back(std::move(sessions[size_t(index)]));
    sessions = std::move(sorted);
}

} // namespace

std::vector<Project> DataLoader::ordered(std::vector<Project> projects)
{
    for (Project &project : projects) {
        if (quitRequested())
            return projects;
        orderSessions(project.sessions);
    }
    // Whether a project has sessions decides first: a session whose store gave no date is dated in the
    // distant past too, and its project must still come before the empty ones.
    std::stable_sort(projects.begin(), projects.end(), [](const Project &left, const Project &right) {
        if (left.sessions.empty() != right.sessions.empty())
            return right.sessions.empty();
        if (!left.sessions.empty()) {
            const double a = sortableSeconds(left.sessions.front().lastModified());
            const double b = sortableSeconds(right.sessions.front().lastModified());
            if (a != b)
                return a > b;
        }
        return compareCodePoints(left.path, right.path) < 0;
    });
    return projects;
}

std::vector<Project> DataLoader::workingList(std::span<const QString> orderedPaths,
                                             const QHash<QString, Project> &found)
{
    std::vector<Project> list;
    list.reserve(orderedPaths.size());
    for (const QString &path : orderedPaths) {
        if (quitRequested())
            return list;
        const auto project = found.constFind(path);
        if (project != found.cend())
            list.push_back(*project);
    }
    return ordered(std::move(list));
}

std::vector<Project> DataLoader::workingList(std::span<const QString> orderedPaths, QHash<QString, Project> &&found)
{
    std::vector<Project> list;
    list.reserve(orderedPaths.size());
    for (const QString &path : orderedPaths) {
        if (const auto project = found.find(path); project != found.end())
            list.push_back(std::move(*project));
    }
    found.clear();
    return ordered(std::move(list));
}

Session DataLoader::mergedSession(const Session &listed, const Session &arriving)
{
    std::optional<QString> lastMessage = listed.lastMessage();
    // A history preview that is a slash command says little; a real prompt from the scan says more.
    if ((!lastMessage || isCommandMessage(*lastMessage)) && arriving.lastMessage())
        lastMessage = arriving.lastMessage();
    return Session(std::move(lastMessage), listed.id(), arriving.filePath(), listed.projectId(),
                   arriving.lastModified(), listed.providerType());
}

void DataLoader::merge(std::span<const Item> items, QHash<QString, Project> &found, std::vector<QString> &orderedPaths)
{
    for (const Item &item : items) {
        // "c:\work" and "C:\work" are one folder.
        const QString key = projectPathKey(item.project.path);
        const auto existing = found.find(key);
        if (existing == found.end()) {
            Project project = item.project;
            project.sessions = item.sessions;
            // The scan has read the project's sessions: the sidebar stops showing it as loading.
            project.sessionsLoaded = true;
            orderedPaths.push_back(key);
            found.insert(key, std::move(project));
            continue;
        }
        // The project that arrived first for the path stays; only its sessions grow.
        std::vector<Session> &sessions = existing->sessions;
        QHash<SessionKey, qsizetype> byKey;
        byKey.reserve(qsizetype(sessions.size() + item.sessions.size()));
        std::vector<Session> table;
        table.reserve(sessions.size() + item.sessions.size());
        const auto put = [&](const Session &session, bool mergeWithListed) {
            const auto slot = byKey.constFind(session.key());
            if (slot == byKey.cend()) {
                byKey.insert(session.key(), qsizetype(table.size()));
                table.push_back(session);
            } else if (mergeWithListed) {
                table[size_t(*slot)] = mergedSession(table[size_t(*slot)], session);
            } else {
                table[size_t(*slot)] = session;
            }
        };
        for (const Session &session : sessions)
            put(session, false);
        for (const Session &session : item.sessions)
            put(session, true);
        sessions = std::move(table);
        existing->sessionsLoaded = true;
    }
}

std::vector<Project> DataLoader::overlaySeed(std::vector<Project> list, const std::optional<std::vector<Project>> &seed)
{
    if (!seed)
        return list;
    QHash<QString, qsizetype> byPath;
    byPath.reserve(qsizetype(list.size()));
    for (qsizetype index = 0; index < qsizetype(list.size()); ++index) {
        const QString key = projectPathKey(list[size_t(index)].path);
        if (!byPath.contains(key))
            byPath.insert(key, index);
    }

    std::vector<Project> out;
    out.reserve(list.size() + seed->size());
    for (const Project &saved : *seed) {
        if (quitRequested())
            return out;
        const auto live = byPath.constFind(projectPathKey(saved.path));
        if (live == byPath.cend()) {
            out.push_back(saved);
            continue;
        }
        Project project = std::move(list[size_t(*live)]);
        byPath.erase(live);
        // The live project keeps showing the saved sessions its scan has not come to yet.
        QSet<SessionKey> keys;
        keys.reserve(qsizetype(project.sessions.size()));
        for (const Session &session : project.sessions)
            keys.insert(session.key());
        for (const Session &session : saved.sessions) {
            if (!keys.contains(session.key()))
                project.sessions.push_back(session);
        }
        out.push_back(std::move(project));
    }
    for (qsizetype index = 0; index < qsizetype(list.size()); ++index) {
        const auto live = byPath.constFind(projectPathKey(list[size_t(index)].path));
        if (live != byPath.cend() && *live == index)
            out.push_back(std::move(list[size_t(index)]));
    }
    return ordered(std::move(out));
}

} // namespace kestrune
