#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

namespace simdjson::dom {
class element;
}

namespace kestrune {

// Claude Code's global prompt history (".claude/history.jsonl"): one cheap file from which the project
// loader builds its first, fast list of projects and sessions while the full scan runs. A process-wide state
// remembers how far the file was read, so each call folds in only the lines appended since the last one.
// Thread: any; calls are serialised by the state's lock, which is held for the whole read and fold.
namespace HistoryParser {

// One line of the history file, as views into the parsed line (valid only while it lives).
struct Entry {
    std::string_view display;   // the prompt as typed
    qint64 timestamp = 0;       // only ever compared, never turned into a date
    std::string_view project;   // absolute path of the project folder
    std::optional<std::string_view> sessionId;
};

// "display", "timestamp" (an integer) and "project" are required; "sessionId", when present, is text.
bool decodeJson(const simdjson::dom::element &value, Entry &out);

// What is known of one session.
struct SessionInfo {
    QString display;      // the first prompt that is not a command message (or the latest command message)
    qint64 timestamp = 0; // of the last line read for the session, not the largest

    bool operator==(const SessionInfo &) const = default;
};

// What is known of one project.
struct ProjectSnapshot {
    QString path;                          // as written in the history
    QString encodedId;                     // its folder name under ".claude/projects"
    QHash<QString, SessionInfo> sessions;  // by session id
    qint64 maxTimestamp = 0;               // largest line time stamp seen for the project

    bool operator==(const ProjectSnapshot &) const = default;
};

// The projects by path, and their paths ordered by maxTimestamp, largest first (ties by path).
struct Parsed {
    QHash<QString, ProjectSnapshot> projects;
    QStringList paths;
};

// Reads what was appended to home/.claude/history.jsonl since the previous call (the whole file on the first
// call, for another home folder, or when the file was replaced, truncated or rewritten). Never fails: an
// unreadable or missing file gives an empty result and forgets the state. An unterminated last line waits
// for its newline.
[[nodiscard]] Parsed parse(const QString &home);

// Folds whole history lines into the map; lines that do not decode or lack a session id change nothing.
// Bytes that carry json::kPadding spare capacity are parsed without a copy.
void fold(const QByteArray &bytes, QHash<QString, ProjectSnapshot> &projects);

// "-" followed by the path without its first character, every "/" turned into "-" (dots are kept):
// "/Users/a/b.c" → "-Users-a-b.c".
[[nodiscard]] QString encodedId(const QString &path);

} // namespace HistoryParser
} // namespace kestrune
