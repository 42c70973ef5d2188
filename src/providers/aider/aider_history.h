#pragma once

#include "base/date.h"
#include "model/agent.h"
#include "model/chat_message.h"

#include <QString>
#include <QStringView>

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
};

// The sessions of a whole history file in file order; sessions without messages are left out. Aider can
// start twice within one second, so a start text met again gets " (2)", " (3)", ... in its id: every
// session keeps an id (and so a key) of its own.
[[nodiscard]] std::vector<Session> parse(QStringView text);

// The messages of one session's lines (its start line excluded): "#### " lines are the user's, "> " lines
// are Aider's own notes and dropped, everything else is the assistant's.
[[nodiscard]] std::vector<ChatMessage> messages(const std::vector<QStringView> &lines);

// The whole history file at path as text. Fails when it cannot be read or is not UTF-8. Blocking.
[[nodiscard]] Result<QString, ReadError> readText(const QString &path);

// The messages of the session with the given id in the history file at path; none when the file no longer
// holds it. Fails when the file cannot be read or is not UTF-8. Blocking.
[[nodiscard]] Agent::MessagesResult messagesOfSession(const QString &path, const QString &id);

} // namespace AiderHistory
} // namespace kestrune
