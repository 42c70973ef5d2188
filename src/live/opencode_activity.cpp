#include "live/opencode_activity.h"

#include "store/sqlite_snapshot.h"

#include <QSet>

namespace kestrune {

namespace {

// The newest top-level session of a folder, by its last message.
constexpr std::string_view kFolderQuery = "SELECT s.id FROM session s\n"
                                          "WHERE s.directory = ? AND s.parent_id IS NULL\n"
                                          "ORDER BY COALESCE((SELECT MAX(m.time_created) FROM message m WHERE "
                                          "m.session_id = s.id), s.time_updated) DESC\n"
                                          "LIMIT 1";
// The session's last assistant message and when it completed (NULL while it is being written).
constexpr std::string_view kMessageQuery = "SELECT id, json_extract(data, '$.time.completed') FROM message\n"
                                           "WHERE session_id = ? AND json_extract(data, '$.role') = 'assistant'\n"
                                           "ORDER BY time_created DESC LIMIT 1";
// The tools of a message that are running.
constexpr std::string_view kToolQuery = "SELECT json_extract(data, '$.tool') FROM part\n"
                                        "WHERE message_id = ? AND json_extract(data, '$.type') = 'tool'\n"
                                        "  AND json_extract(data, '$.state.status') = 'running'";

// Subcommands with which opencode serves, manages or reports rather than running a session.
const QSet<QString> &nonSessionCommands()
{
    static const QSet<QString> commands{
        QStringLiteral("serve"),   QStringLiteral("web"),     QStringLiteral("acp"),       QStringLiteral("mcp"),
        QStringLiteral("auth"),    QStringLiteral("models"),  QStringLiteral("stats"),     QStringLiteral("upgrade"),
        QStringLiteral("uninstall"), QStringLiteral("debug"), QStringLiteral("export"),    QStringLiteral("import"),
        QStringLiteral("github"),  QStringLiteral("pr"),      QStringLiteral("agent"),     QStringLiteral("session"),
        QStringLiteral("completion"),
    };
    return commands;
}

// The text of a column of the first row; none for an error, no row or NULL.
std::optional<QString> firstText(const Result<SQLiteSnapshot::Rows, SQLiteError> &rows, std::size_t column)
{
    if (!rows || rows->empty() || rows->front().size() <= column)
        return std::nullopt;
    return rows->front()[column];
}

} // namespace

bool OpenCodeActivity::isSessionProcess(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (!argument.startsWith(u'-'))
            return !nonSessionCommands().contains(argument);
    }
    return true;
}

std::optional<QString> OpenCodeActivity::sessionArgument(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if ((argument == u"-s" || argument == u"--session") && i + 1 < arguments.size())
            return arguments[i + 1];
        if (argument.startsWith(QLatin1String("--session=")))
            return argument.sliced(10);
    }
    return std::nullopt;
}

std::vector<SessionActivity::Live> OpenCodeActivity::poll(std::span<const ProcessInspection::Process> processes,
                                                          Date now)
{
    std::vector<SessionActivity::Live> sessions;
    QHash<QString, std::pair<SessionActivity::State, Date>> states;
    for (const auto &process : processes) {
        if (process.name != u"opencode")
            continue;
        auto session = live(process, now);
        if (!session)
            continue;
        // The poll's time changes every poll: a state that stays keeps the time it was first seen, so that the
        // table stays the same while nothing happens and a long turn can be told from a short one.
        const auto previous = m_states.constFind(session->sessionId);
        if (previous != m_states.cend() && previous->first == session->state)
            session->since = previous->second;
        states.insert(session->sessionId, {session->state, session->since});
        sessions.push_back(std::move(*session));
    }
    m_states = std::move(states);
    return sessions;
}

std::optional<SessionActivity::Live> OpenCodeActivity::live(const ProcessInspection::Process &process, Date now)
{
    using State = SessionActivity::State;
    const QStringList arguments = ProcessInspection::arguments(process.pid);
    if (!isSessionProcess(arguments))
        return std::nullopt;
    const QString cwd = ProcessInspection::workingDirectory(process.pid).value_or(QString());
    std::optional<QString> id = sessionArgument(arguments);
    if (!id && cwd.isEmpty())
        return std::nullopt;
    // One connection for the process's few queries; a failed query answers as if it found nothing.
    const auto read = SQLiteSnapshot::read(m_databasePath, [&](sqlite3 *db) -> Result<State, SQLiteError> {
        if (!id)
            id = firstText(SQLiteSnapshot::rows(db, kFolderQuery, {cwd}), 0);
        if (!id)
            return State::Waiting;
        const auto message = SQLiteSnapshot::rows(db, kMessageQuery, {*id});
        const auto messageId = firstText(message, 0);
        // A message with a completion time has finished: the session waits for the user.
        if (!messageId || firstText(message, 1))
            return State::Waiting;
        const auto tools = SQLiteSnapshot::rows(db, kToolQuery, {*messageId});
        bool bash = false;
        for (const auto &tool : tools ? tools.value() : SQLiteSnapshot::Rows{}) {
            if (tool.empty() || !tool.front())
                continue;
            if (*tool.front() == u"question")
                return State::AskedQuestion;
            bash = bash || *tool.front() == u"bash";
        }
        return bash ? State::RunningCommand : State::Working;
    });
    if (!id)
        return std::nullopt;
    SessionActivity::Live session;
    session.provider = Agent::ProviderType::Opencode;
    session.sessionId = *id;
    session.pid = process.pid;
    session.cwd = cwd;
    session.state = read ? read.value() : State::Waiting;
    session.since = now;
    return session;
}

} // namespace kestrune
