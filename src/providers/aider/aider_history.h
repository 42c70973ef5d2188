#pragma once

#include "base/date.h"
#include "base/result.h"
#include "model/agent.h"
#include "model/chat_message.h"
#include "model/read_error.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

// Reads Aider's ".aider.chat.history.md": a Markdown file that Aider appends every chat of one project
// folder to, each chat opening with a "# aider chat started at <local time>" line. Thread: any.
namespace AiderHistory {

struct Session {
    QString startedAt;           // the start line's text after the marker, trimmed of spaces and tabs
    QString id;                  // startedAt, made distinct within the file (see parse)
    std::optional<Date> date;    // startedAt read as local time, when it is one
    std::vector<ChatMessage> messages;
    // The bytes of the session's lines in the file (its start line excluded): where it can be read alone.
    qsizetype begin = 0;
    qsizetype end = 0;
};

// The sessions of a whole history file in file order; sessions without messages are left out. Aider can
// start twice within one second, so a start text met again gets " (2)", " (3)", ... in its id: every
// session keeps an id (and so a key) of its own. Bytes that are not UTF-8 read as U+FFFD: one bad byte
// costs one character, never the file.
[[nodiscard]] std::vector<Session> parse(QByteArrayView bytes);

// The messages of one session's lines (its start line excluded): "#### " lines are the user's, "> " lines
// are Aider's own notes and dropped, everything else is the assistant's.
[[nodiscard]] std::vector<ChatMessage> messages(const std::vector<QStringView> &lines);

// A history file's sessions as listed: each session without its messages but with its last user text. Made
// once per version of the file (its modification time and size), so that loading every session one by
// one reads the file once, not once per session.
struct Listing {
    struct Entry {
        QString id;
        std::optional<Date> date;
        std::optional<QString> lastUserText; // its first Agent::Session::kLastMessageLimit UTF-16 units
        qsizetype begin = 0; // the session's bytes, as in Session
        qsizetype end = 0;
    };
    std::vector<Entry> entries;
};

// The listing of the history file at path, cached while the file keeps its stamp. Fails when the file
// cannot be read. Blocking.
[[nodiscard]] Result<std::shared_ptr<const Listing>, ReadError> listing(const QString &path);

// The messages of the session with the given id in the history file at path, read from its own bytes;
// none when the file no longer holds it. Fails when the file cannot be read. Blocking.
[[nodiscard]] Agent::MessagesResult messagesOfSession(const QString &path, const QString &id);

} // namespace AiderHistory
} // namespace kestrune
