/*
 * Each poll joins two sources by rollout path: files held open by processes whose name starts with
 * "codex", and threads handed in from the control socket. The joined map gives each path a pid, or
 * 0 when no process was seen holding it. Followers of paths that dropped out are discarded, then
 * live() reads what was appended to each remaining log and builds its session. The follower and
 * the open-turn flag survive between polls in m_followers, so every way out of live() that has
 * read a known log must leave them stored there.
 */
#include "live/codex_activity.h"

#include "model/byte_search.h"
#include "providers/session_files.h"

#include <QFileInfo>

namespace kestrune {

namespace {

// Searched in raw lines: decoding every appended line as JSON would cost far more than these three tests.
constexpr QByteArrayView kTaskStarted = R"("payload":{"type":"task_started")";
constexpr QByteArrayView kTaskComplete = R"("payload":{"type":"task_complete")";
constexpr QByteArrayView kTurnAborted = R"("payload":{"type":"turn_aborted")";

// The path with symbolic links resolved; unchanged when that cannot be done (a missing file).
QString resolved(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

SessionActivity::State stateOf(const CodexDaemonClient::Status &status)
{
    using Kind = CodexDaemonClient::Status::Kind;
    // Approval is tested first, so a thread that waits on both an approval and user input shows as
    // AwaitingApproval. Every kind but Active ends as Waiting, a system error included.
    if (status.kind == Kind::Active) {
        if (status.waitingOnApproval)
            return SessionActivity::State::AwaitingApproval;
        if (status.waitingOnUserInput)
            return SessionActivity::State::AskedQuestion;
        return SessionActivity::State::Working;
    }
    return SessionActivity::State::Waiting;
}

} // namespace

bool CodexActivity::isRollout(const QString &path)
{
    return path.contains(QLatin1String("/.codex/sessions/")) && path.endsWith(QLatin1String(".jsonl"))
        && SessionFiles::lastComponent(path).startsWith(QLatin1String("rollout-"));
}

std::vector<SessionActivity::Live> CodexActivity::poll(std::span<const ProcessInspection::Process> processes,
                                                       std::span<const CodexDaemonClient::ThreadInfo> threads)
{
    // The values point into the caller's span, so they are good for this call only. Links are
    // resolved to make the keys comparable with the open-file paths below.
    QHash<QString, const CodexDaemonClient::ThreadInfo *> threadsByPath;
    for (const auto &thread : threads) {
        if (thread.path)
            threadsByPath.insert(resolved(*thread.path), &thread);
    }

    // Rollout path → the pid that holds it open; 0 for a thread only the control socket knows.
    QHash<QString, qint32> held;
    for (const auto &process : processes) {
        if (!process.name.startsWith(QLatin1String("codex")))
            continue;
        // /proc gives the paths of open files with links already resolved.
        for (const QString &file : ProcessInspection::openFiles(process.pid)) {
            if (isRollout(file))
                held.insert(file, process.pid);
        }
    }
    for (auto it = threadsByPath.cbegin(); it != threadsByPath.cend(); ++it) {
        // A path that a process already holds keeps its pid. A thread that is not loaded adds no
        // path of its own.
        if (!held.contains(it.key()) && (*it)->status.kind != CodexDaemonClient::Status::Kind::NotLoaded)
            held.insert(it.key(), 0);
    }

    // A path that comes back later starts with a new follower and no open turn.
    m_followers.removeIf([&](const auto &entry) { return !held.contains(entry.key()); });

    std::vector<SessionActivity::Live> sessions;
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        if (auto session = live(it.key(), it.value(), threadsByPath.value(it.key())))
            sessions.push_back(std::move(*session));
    }
    return sessions;
}

std::optional<SessionActivity::Live> CodexActivity::live(const QString &path, qint32 pid,
                                                         const CodexDaemonClient::ThreadInfo *thread)
{
    if (thread && thread->isSubagent)
        return std::nullopt;
    auto found = m_followers.find(path);
    // Moved out of the map for the read, so both the failure branch and the insert further down
    // have to put it back.
    Followed followed = found != m_followers.end() ? std::move(*found) : Followed{};
    const auto read = followed.follower.read(path);
    if (!read) {
        if (found != m_followers.end())
            *found = std::move(followed);
        return std::nullopt;
    }
    if (read->reset)
        followed.turnOpen = false;
    // Lines are taken in file order and the last marker wins: started, complete, started leaves
    // the turn open. With no marker among the new lines, the flag from the last poll stands.
    for (const QByteArrayView line : read->lines()) {
        if (rangeOfBytes(line, kTaskStarted))
            followed.turnOpen = true;
        else if (rangeOfBytes(line, kTaskComplete) || rangeOfBytes(line, kTurnAborted))
            followed.turnOpen = false;
    }
    const bool turnOpen = followed.turnOpen;
    m_followers.insert(path, std::move(followed));

    SessionActivity::State state = turnOpen ? SessionActivity::State::Working : SessionActivity::State::Waiting;
    if (thread) {
        // Tested only after the read, so the follower keeps up with the log even while the thread
        // yields no session.
        if (thread->status.kind == CodexDaemonClient::Status::Kind::NotLoaded)
            return std::nullopt;
        state = stateOf(thread->status);
    }
    SessionActivity::Live session;
    session.provider = Agent::ProviderType::Openai;
    session.sessionId = SessionFiles::nameWithoutExtension(path);
    // The 0 that poll() sets for a thread without a known process leaves the session's pid unset.
    if (pid >= 1)
        session.pid = pid;
    session.cwd = thread && thread->cwd ? *thread->cwd : QString();
    session.state = state;
    session.since = read->modified;
    return session;
}

} // namespace kestrune
