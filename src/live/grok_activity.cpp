/*
 * Each poll reads the list of active sessions below the home folder, passes over entries whose
 * process is not alive or whose folder is not found, and works out a state for the rest from their
 * event logs. What a log has said so far is kept in one tracker per session id, so a poll can
 * build on events read by an earlier one. Events only update the tracker; the state is chosen
 * afterwards from its fields and the time of the poll.
 */
#include "live/grok_activity.h"

#include "base/json.h"
#include "platform/process_inspection.h"
#include "providers/session_files.h"
#include "store/file_descriptor.h"
#include "store/folder_listing.h"

#include <QDateTime>
#include <QSet>

#include <cmath>
#include <limits>

namespace kestrune {

namespace {

// A list of a few running sessions; anything larger is not one.
constexpr qint64 kSessionListLimit = qint64(4) << 20;
// A permission request this young may be answered by a rule at once; only an older one waits for the user.
constexpr double kApprovalDelay = 1.0;

// One line of the event log. Only the type is required; the timestamp stays text because only
// permission requests need it parsed.
struct Event {
    QString type;
    std::optional<QString> timestamp;
    std::optional<QString> phase;
};

bool decodeJson(const json::Element &value, Event &out)
{
    json::Fields fields(value);
    fields.required("type", out.type);
    fields.optional("ts", out.timestamp);
    fields.optional("phase", out.phase);
    return fields.ok();
}

// An entry that passed the checks in readSessionList, so pid lies between 1 and 2147483647. An
// empty cwd means the entry had no such string.
struct Listed {
    QString sessionId;
    qint32 pid = 0;
    QString cwd;
};

// The entries of the session list that name a session and a process id of at least 1; none when the file is
// not a JSON array of objects.
std::optional<std::vector<Listed>> readSessionList(const QString &path)
{
    auto bytes = readWholeFile(path, kSessionListLimit);
    if (!bytes)
        return std::nullopt;
    // Set only once the whole array has been walked, so one item that is not an object discards
    // the entries before it too. An empty array still gives a list, with nothing in it.
    std::optional<std::vector<Listed>> listed;
    json::parse(std::string_view(bytes->constData(), size_t(bytes->size())), [&](const json::Element &root) {
        json::Array array;
        if (root.get(array) != simdjson::SUCCESS)
            return;
        std::vector<Listed> entries;
        for (const json::Element item : array) {
            json::Object object;
            if (item.get(object) != simdjson::SUCCESS)
                return;
            std::string_view id;
            // Read as a double so that 812.7 is accepted and becomes 812, while 0.5 is skipped.
            // The range must be checked before the cast, since converting an out-of-range double
            // to an integer is undefined.
            double pid = 0;
            if (object["session_id"].get(id) != simdjson::SUCCESS || object["pid"].get(pid) != simdjson::SUCCESS)
                continue;
            // The pid as a 32-bit integer: a fraction is dropped, anything out of range names no process.
            if (!std::isfinite(pid) || pid < 1 || pid > double(std::numeric_limits<qint32>::max()))
                continue;
            std::string_view cwd;
            entries.push_back({toQString(id), qint32(pid),
                               object["cwd"].get(cwd) == simdjson::SUCCESS ? toQString(cwd) : QString()});
        }
        listed = std::move(entries);
    });
    return listed;
}

std::optional<Date> parseTimestamp(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return Date::fromDateTime(parsed);
}

} // namespace

std::vector<SessionActivity::Live> GrokActivity::poll(Date now)
{
    const auto listed = readSessionList(m_home + QStringLiteral("/.grok/active_sessions.json"));
    if (!listed) {
        // Without a list nothing is known to run, so a session that shows up again starts from a
        // fresh tracker.
        m_trackers.clear();
        return {};
    }
    std::vector<SessionActivity::Live> sessions;
    QSet<QString> seen;
    for (const Listed &entry : *listed) {
        if (!ProcessInspection::isAlive(entry.pid, std::nullopt))
            continue;
        const auto folder = sessionDirectory(entry.sessionId);
        if (!folder)
            continue;
        // Marked only after both checks, so the tracker of a session that fails either one is
        // removed after the loop.
        seen.insert(entry.sessionId);
        const auto [current, since] = state(entry.sessionId, *folder + QStringLiteral("/events.jsonl"), now);
        SessionActivity::Live session;
        session.provider = Agent::ProviderType::Grok;
        session.sessionId = entry.sessionId;
        session.pid = entry.pid;
        session.cwd = entry.cwd;
        session.state = current;
        session.since = since;
        sessions.push_back(std::move(session));
    }
    m_trackers.removeIf([&](const auto &tracker) { return !seen.contains(tracker.key()); });
    return sessions;
}

// Tries the id inside each listed folder and remembers the first match. A miss is not remembered,
// so a folder created later is found by a later poll.
std::optional<QString> GrokActivity::sessionDirectory(const QString &sessionId)
{
    if (const auto cached = m_sessionDirs.constFind(sessionId); cached != m_sessionDirs.cend())
        return *cached;
    // The id comes from another program's file and is joined to a path: only a plain name may be.
    if (!isSinglePathComponent(sessionId))
        return std::nullopt;
    const auto folders = SessionFiles::list(m_home + QStringLiteral("/.grok/sessions"));
    if (!folders)
        return std::nullopt;
    for (const auto &folder : *folders) {
        const QString candidate = folder.path + u'/' + sessionId;
        if (folder.isFolder && SessionFiles::exists(candidate)) {
            m_sessionDirs.insert(sessionId, candidate);
            return candidate;
        }
    }
    return std::nullopt;
}

std::pair<SessionActivity::State, Date> GrokActivity::state(const QString &sessionId, const QString &eventsPath,
                                                            Date now)
{
    // Creates the tracker on first sight with its turn closed, so a session counts as Waiting
    // until a turn_started is read.
    Tracker &tracker = m_trackers[sessionId];
    const auto read = tracker.follower.read(eventsPath);
    // Must come before the new lines are applied: they have to build on an empty state, not on
    // what the earlier text said.
    if (read && read->reset) {
        tracker.turnOpen = false;
        tracker.permissionAskedAt.reset();
        tracker.phase.reset();
    }
    if (read && !read->text.isEmpty()) {
        json::forEachLine(read->text, [&](const json::Element &root, qsizetype) {
            Event event;
            if (!decodeJson(root, event))
                return;
            if (event.type == u"turn_started") {
                tracker.turnOpen = true;
                tracker.permissionAskedAt.reset();
            } else if (event.type == u"turn_ended") {
                tracker.turnOpen = false;
                tracker.permissionAskedAt.reset();
                tracker.phase.reset();
            } else if (event.type == u"permission_requested") {
                // Without a readable timestamp the delay counts from this poll.
                tracker.permissionAskedAt = parseTimestamp(event.timestamp).value_or(now);
            } else if (event.type == u"permission_resolved") {
                tracker.permissionAskedAt.reset();
            } else if (event.type == u"phase_changed") {
                tracker.phase = event.phase;
            }
        });
    }
    // When the log can't be read, the fields from earlier polls still decide the state.
    const Date base = read ? read->modified : now;
    if (!tracker.turnOpen)
        return {SessionActivity::State::Waiting, base};
    // For a request made at 10.0 s, a poll at 10.6 s moves on to the phase; one at 11.5 s reports
    // AwaitingApproval since 10.0 s.
    if (tracker.permissionAskedAt && now.secondsSince(*tracker.permissionAskedAt) > kApprovalDelay)
        return {SessionActivity::State::AwaitingApproval, *tracker.permissionAskedAt};
    const bool running = tracker.phase && *tracker.phase == u"tool_execution";
    return {running ? SessionActivity::State::RunningCommand : SessionActivity::State::Working, base};
}

} // namespace kestrune
