/*
 * Keeps a table of the agent sessions running now, keyed by provider and session id. A repeating
 * task builds a fresh table from Claude Code's status files and the Codex, Grok and OpenCode
 * detectors, then hands it to the main thread, which swaps it in and posts a notification if
 * anything changed. Changes reported by the Codex control socket ask for an extra poll between the
 * regular ones. The current table is replaced and read apart from the polling, so a poll must
 * return its result rather than write to it.
 */
#include "live/session_activity.h"

#include "base/background_work.h"
#include "base/json.h"
#include "base/main_thread.h"
#include "base/notification_center.h"
#include "base/repeating_task.h"
#include "live/codex_activity.h"
#include "live/codex_daemon_client.h"
#include "live/grok_activity.h"
#include "live/opencode_activity.h"
#include "platform/process_inspection.h"
#include "store/file_descriptor.h"
#include "store/home_directory.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

namespace kestrune {

namespace {

constexpr std::chrono::milliseconds kPollInterval{2000};
// The shortest time between two polls that changes on the control socket ask for: a burst polls once.
constexpr std::chrono::milliseconds kChangePollGap{250};
constexpr std::chrono::milliseconds kControlSocketReplyTimeout{15000};
// A status file is a few hundred bytes; anything larger is not one.
constexpr qint64 kStatusFileLimit = qint64(1) << 20;

// One of Claude Code's per-session status files ("<config>/sessions/<pid>.json").
struct StatusEntry {
    int pid = 0;
    QString sessionId;
    std::optional<QString> cwd;
    std::optional<QString> status;
    std::optional<QString> procStart;
    // Preferred over updatedAt as the time the state began; either may be missing.
    std::optional<double> statusUpdatedAt; // milliseconds since 1970
    std::optional<double> updatedAt;
};

// Only the pid and the session id are indispensable: without them the entry can be neither checked
// for life nor keyed. The other fields may be absent and get fallbacks in claudeSessions().
bool decodeJson(const json::Element &value, StatusEntry &out)
{
    json::Fields fields(value);
    fields.required("pid", out.pid);
    fields.required("sessionId", out.sessionId);
    fields.optional("cwd", out.cwd);
    fields.optional("status", out.status);
    fields.optional("procStart", out.procStart);
    fields.optional("statusUpdatedAt", out.statusUpdatedAt);
    fields.optional("updatedAt", out.updatedAt);
    return fields.ok();
}

// A missing or unknown status counts as waiting, so a new status word does not make a session look
// busy.
SessionActivity::State claudeState(const std::optional<QString> &status)
{
    if (status == u"busy")
        return SessionActivity::State::Working;
    if (status == u"shell")
        return SessionActivity::State::RunningCommand;
    return SessionActivity::State::Waiting;
}

// Every name in a folder, hidden ones included, in listing order.
QStringList allNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Unsorted);
}

// Whether anything at all, even a broken link, stands at path.
bool entryExists(const QString &path)
{
    struct stat status {};
    // lstat does not follow a link, which is why a broken one still counts.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

} // namespace

// The process list function is left unset here, so poll() asks the system itself. The variable is
// copied only when set; an empty value is passed on and ignored later.
SessionActivity::Sources SessionActivity::Sources::standard()
{
    Sources sources;
    sources.home = HomeDirectory::path();
    if (qEnvironmentVariableIsSet("CLAUDE_CONFIG_DIR"))
        sources.claudeConfigDirVariable = qEnvironmentVariable("CLAUDE_CONFIG_DIR");
    return sources;
}

// The detectors' paths are built from m_sources.home, as the parameter has been moved from by
// then; m_sources must therefore be declared before them in the class. Nothing runs until start().
SessionActivity::SessionActivity(Sources sources)
    : m_sources(std::move(sources)),
      m_codex(std::make_unique<CodexActivity>()),
      m_grok(std::make_unique<GrokActivity>(m_sources.home)),
      m_opencode(std::make_unique<OpenCodeActivity>(m_sources.home
                                                    + QStringLiteral("/.local/share/opencode/opencode.db"))),
      m_codexDaemon(std::make_unique<CodexDaemonClient>(
          m_sources.home + QStringLiteral("/.codex/app-server-control/app-server-control.sock"),
          kControlSocketReplyTimeout)),
      m_mainThreadGuard(std::make_unique<QObject>())
{
}

SessionActivity::~SessionActivity()
{
    stop();
}

SessionActivity &SessionActivity::shared()
{
    // Constructed before the registration and so destroyed after it: the registered callback uses
    // this object.
    static SessionActivity activity(Sources::standard());
    // The quit waits for a poll in progress, so none runs while the process tears down.
    static const BackgroundWork::Registration registration = BackgroundWork::shared().add(
        {QStringLiteral("kestrune.sessionActivity"), {}, [](BackgroundWork::Clock::time_point) {
             activity.stop();
             return true;
         }});
    return activity;
}

// poll() stores and state() looks up under this same form. The provider in front keeps equal ids
// of different agents apart.
QString SessionActivity::key(Agent::ProviderType provider, const QString &sessionId)
{
    return Agent::rawValue(provider) + u'|' + sessionId;
}

void SessionActivity::start()
{
    // Once the quit has begun nothing would stop the poll again.
    if (m_timer || quitRequested())
        return;
    // The poll reads files and processes away from the main thread; only the finished table
    // crosses over, so m_byKey needs no lock.
    m_timer = std::make_unique<RepeatingTask>(QStringLiteral("kestrune.sessionActivity"), kPollInterval, [this] {
        auto table = poll();
        runOnMainThread(m_mainThreadGuard.get(), [this, table = std::move(table)]() mutable {
            apply(std::move(table));
        });
    }, kChangePollGap);
    m_timer->start();
    // A change on the control socket is worth a poll at once; the client calls from its own thread.
    m_codexDaemon->onChange = [this] { pollNow(); };
    // Started last, because its thread may call back at once and then needs both onChange and
    // m_timer in place.
    m_codexDaemon->start();
}

bool SessionActivity::isStarted() const
{
    return m_timer != nullptr;
}

void SessionActivity::stop()
{
    // The client first: its callback asks the timer for polls.
    m_codexDaemon->stop();
    // Null if start() never ran. The stopped timer is kept, so isStarted() stays true and a later
    // start() does nothing.
    if (m_timer)
        m_timer->stop();
}

// Does nothing before start(). The minimum gap given to the timer keeps a burst of calls from
// becoming a burst of polls.
void SessionActivity::pollNow()
{
    if (m_timer)
        m_timer->fireNow();
}

void SessionActivity::apply(Table table)
{
    // Most of the time nothing has changed between two polls; returning here spares the observers
    // a notification for an equal table.
    if (table == m_byKey)
        return;
    // Stored before the post, so that an observer calling state() from its handler sees the new
    // table.
    m_byKey = std::move(table);
    NotificationCenter::shared().post(Notifications::sessionActivityChanged);
}

std::optional<SessionActivity::State> SessionActivity::state(const Agent::Session &session) const
{
    const auto it = m_byKey.constFind(key(session.providerType(), session.id()));
    // No entry means the session is not running, which differs from running and waiting for input.
    if (it == m_byKey.cend())
        return std::nullopt;
    return it->state;
}

SessionActivity::Table SessionActivity::poll()
{
    Table table;
    const auto claude = claudeSessions(claudeConfigDirs(m_sources.home, m_sources.claudeConfigDirVariable));
    for (const Live &live : claude)
        table.insert(key(live.provider, live.sessionId), live);

    static const QString names[] = {QStringLiteral("codex"), QStringLiteral("opencode")};
    // One process listing serves both the Codex and the OpenCode detector, so they judge the same
    // moment. A function in the sources replaces the system's listing.
    const auto processes = m_sources.userProcesses ? m_sources.userProcesses(names)
                                                   : ProcessInspection::userProcesses(names);
    const auto threads = m_codexDaemon->threads();
    const Date now = Date::now();
    const auto codex = m_codex->poll(processes, threads);
    const auto grok = m_grok->poll(now);
    const auto opencode = m_opencode->poll(processes, now);
    for (const auto *detected : {&codex, &grok, &opencode}) {
        // A later insert replaces an earlier one under the same key: two processes on one session
        // leave a single entry, the last.
        for (const Live &live : *detected)
            table.insert(key(live.provider, live.sessionId), live);
    }
    return table;
}

// Lists the configuration folders to search: the default one, the one the variable names, then
// those in home that begin with ".claude-". A folder reached by several names is listed once,
// under its first.
QStringList SessionActivity::claudeConfigDirs(const QString &home, const std::optional<QString> &configDirVariable)
{
    QStringList candidates{home + QStringLiteral("/.claude")};
    if (configDirVariable && !configDirVariable->isEmpty())
        candidates.append(QFileInfo(*configDirVariable).absoluteFilePath());
    for (const QString &name : allNames(home)) {
        if (name.startsWith(QLatin1String(".claude-")))
            candidates.append(home + u'/' + name);
    }
    QStringList folders;
    QSet<QString> seen;
    for (const QString &candidate : std::as_const(candidates)) {
        // Resolves links, so a ".claude-work" that links to ".claude" has the same identity and is
        // dropped. The result is empty for a path that does not exist, hence the fallback to the
        // cleaned path.
        const QString canonical = QFileInfo(candidate).canonicalFilePath();
        const QString identity = canonical.isEmpty() ? HomeDirectory::standardizePath(candidate) : canonical;
        if (seen.contains(identity))
            continue;
        seen.insert(identity);
        // Folders without this entry have no status files to offer. The candidate's own spelling
        // is kept, not the resolved one.
        if (entryExists(candidate + QStringLiteral("/sessions")))
            folders.append(candidate);
    }
    return folders;
}

QHash<QString, SessionActivity::Live> SessionActivity::claudeSessions(const QStringList &folders)
{
    QHash<QString, Live> sessions;
    for (const QString &folder : folders) {
        const QString sessionsFolder = folder + QStringLiteral("/sessions");
        for (const QString &name : allNames(sessionsFolder)) {
            if (!name.endsWith(QLatin1String(".json")))
                continue;
            auto bytes = readWholeFile(sessionsFolder + u'/' + name, kStatusFileLimit);
            if (!bytes)
                continue;
            StatusEntry entry;
            bool decoded = false;
            json::parse(std::string_view(bytes->constData(), size_t(bytes->size())),
                        [&](const json::Element &root) { decoded = decodeJson(root, entry); });
            // A status file can outlive its process, and a pid can be reused, so the recorded
            // start goes along to the check.
            if (!decoded || !ProcessInspection::isAlive(entry.pid, entry.procStart))
                continue;
            Live live;
            live.provider = Agent::ProviderType::Claude;
            live.sessionId = entry.sessionId;
            live.pid = entry.pid;
            live.cwd = entry.cwd.value_or(QString());
            live.claudeConfigDir = folder;
            live.state = claudeState(entry.status);
            // Milliseconds become seconds: 1500 gives 1.5. With neither time the entry dates from
            // 1970 and loses to any later one.
            live.since = Date(entry.statusUpdatedAt.value_or(entry.updatedAt.value_or(0)) / 1000.0);
            const auto held = sessions.constFind(live.sessionId);
            // One session may have several status files, also across folders; the latest state
            // wins. With 200 held, 150 is skipped, while an equal 200 replaces it.
            if (held != sessions.cend() && held->since > live.since)
                continue;
            sessions.insert(live.sessionId, std::move(live));
        }
    }
    return sessions;
}

QString stateTitle(SessionActivity::State state)
{
    switch (state) {
    case SessionActivity::State::AwaitingApproval: return QStringLiteral("Waiting for approval");
    case SessionActivity::State::AskedQuestion: return QStringLiteral("Asked you a question");
    case SessionActivity::State::Working: return QStringLiteral("Working");
    case SessionActivity::State::RunningCommand: return QStringLiteral("Running a command");
    case SessionActivity::State::Waiting: return QStringLiteral("Waiting for input");
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn when a new state lacks a title.
    return {};
}

QColor stateColor(SessionActivity::State state)
{
    switch (state) {
    case SessionActivity::State::AwaitingApproval: return QColor(0xff, 0x3b, 0x30);
    case SessionActivity::State::AskedQuestion: return QColor(0xaf, 0x52, 0xde);
    case SessionActivity::State::Working: return QColor(0x34, 0xc7, 0x59);
    case SessionActivity::State::RunningCommand: return QColor(0xff, 0x95, 0x00);
    case SessionActivity::State::Waiting: return QColor(0x00, 0x7a, 0xff);
    }
    // An invalid color, for a value that is none of the states above.
    return {};
}

} // namespace kestrune
