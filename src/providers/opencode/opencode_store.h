#pragma once

#include "base/result.h"
#include "model/chat_message.h"
#include "store/sqlite_error.h"

#include <QString>

#include <vector>

namespace kestrune {

// OpenCode's one database of projects, sessions, messages and message parts: where it is and how a session
// becomes chat messages. Only the prose is read: a message is the text of its "text" parts. Thread: any.
namespace OpenCodeStore {

// "<home>/.local/share/opencode/opencode.db"
[[nodiscard]] QString databasePath(const QString &home);

// The session's user and assistant messages in transcript order, with OpenCode's own message ids. Two
// queries whatever the length: the messages, then every part of the session.
[[nodiscard]] Result<std::vector<ChatMessage>, SQLiteError> messages(const QString &databasePath,
                                                                     const QString &sessionId);

// A millisecond column as a date; nothing for NULL or a text that is not wholly a number.
[[nodiscard]] std::optional<Date> dateFromMilliseconds(std::optional<double> milliseconds);

} // namespace OpenCodeStore
} // namespace kestrune
