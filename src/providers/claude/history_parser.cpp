#include "providers/claude/history_parser.h"

#include "base/json.h"
#include "model/text_helpers.h"
#include "store/jsonl_tail.h"

#include <QDir>

#include <algorithm>
#include <mutex>

namespace kestrune::HistoryParser {

namespace {

struct State {
    QString path;
    std::optional<JSONLCursor> cursor;
    QHash<QString, ProjectSnapshot> projects;
};

// The lock is held across the file read and the fold, so concurrent loads see each other's state in turn.
struct SharedState {
    std::mutex mutex;
    std::optional<State> state;
};

SharedState &shared()
{
    static SharedState instance;
    return instance;
}

QStringList pathsNewestFirst(const QHash<QString, ProjectSnapshot> &projects)
{
    QStringList paths = projects.keys();
    std::sort(paths.begin(), paths.end(), [&](const QString &left, const QString &right) {
        const qint64 leftStamp = projects.value(left).maxTimestamp;
        const qint64 rightStamp = projects.value(right).maxTimestamp;
        if (leftStamp != rightStamp)
            return leftStamp > rightStamp;
        return left < right;
    });
    return paths;
}

} // namespace

bool decodeJson(const json::Element &value, Entry &out)
{
    json::Fields fields(value);
    fields.required("display", out.display);
    fields.required("timestamp", out.timestamp);
    fields.required("project", out.project);
    fields.optional("sessionId", out.sessionId);
    return fields.ok();
}

QString encodedId(const QString &path)
{
    QString id = path.mid(1);
    id.replace(QLatin1Char('/'), QLatin1Char('-'));
    id.prepend(QLatin1Char('-'));
    return id;
}

void fold(const QByteArray &bytes, QHash<QString, ProjectSnapshot> &projects)
{
    // Consecutive lines mostly belong to the same project and session: remember the last ones so that a
    // line costs no text conversion or hash lookup unless its project or session changes. The pointers stay
    // valid because the only insertions happen right where they are taken again.
    std::string lastProject;
    ProjectSnapshot *snapshot = nullptr;
    std::string lastSession;
    SessionInfo *session = nullptr;

    json::forEachLine(bytes, [&](const json::Element &root, qsizetype) {
        Entry entry;
        if (!decodeJson(root, entry) || !entry.sessionId)
            return;

        if (!snapshot || entry.project != lastProject) {
            const QString path = toQString(entry.project);
            auto found = projects.find(path);
            if (found == projects.end())
                found = projects.insert(path, ProjectSnapshot{path, encodedId(path), {}, 0});
            snapshot = &found.value();
            lastProject.assign(entry.project);
            session = nullptr;
        }

        if (!session || *entry.sessionId != lastSession) {
            const QString id = toQString(*entry.sessionId);
            auto found = snapshot->sessions.find(id);
            if (found == snapshot->sessions.end()) {
                found = snapshot->sessions.insert(id, SessionInfo{toQString(entry.display), entry.timestamp});
                session = &found.value();
                lastSession.assign(*entry.sessionId);
                snapshot->maxTimestamp = std::max(snapshot->maxTimestamp, entry.timestamp);
                return;
            }
            session = &found.value();
            lastSession.assign(*entry.sessionId);
        }

        // The first prompt that is not a command stands for the session; commands before it give way.
        if (isCommandMessage(session->display))
            session->display = toQString(entry.display);
        session->timestamp = entry.timestamp;
        snapshot->maxTimestamp = std::max(snapshot->maxTimestamp, entry.timestamp);
    });
}

Parsed parse(const QString &home)
{
    const QString path = QDir(home).filePath(QStringLiteral(".claude/history.jsonl"));
    auto &shared = HistoryParser::shared();
    const std::lock_guard lock(shared.mutex);

    std::optional<JSONLCursor> cursor;
    QHash<QString, ProjectSnapshot> projects;
    const bool continuing = shared.state && shared.state->path == path;
    if (continuing) {
        cursor = shared.state->cursor;
        projects = std::move(shared.state->projects);
    }
    shared.state.reset();

    auto chunk = JSONLTail::read(path, cursor, 0, JSONLTail::ReadToEnd::Yes, JSONLTail::Final::No);
    if (!chunk)
        return {};
    if (chunk.value().reset)
        projects.clear();

    // The unterminated remainder is left alone: it is read again once its newline is written.
    json::ensurePadding(chunk.value().committed);
    fold(chunk.value().committed, projects);

    shared.state = State{path, JSONLTail::cursor(chunk.value(), path, 0), projects};
    return Parsed{projects, pathsNewestFirst(projects)};
}

} // namespace kestrune::HistoryParser
