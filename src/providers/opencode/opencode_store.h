#pragma once

#include "base/result.h"
#include "model/chat_message.h"
#include "store/sqlite_error.h"

#include <QString>

#include <optional>
#include <string_view>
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

// The role and model of a message row's "data" JSON; false when it is not an object whose "role" and
// "modelID" are strings (or absent), or when the role is neither "user" nor "assistant".
[[nodiscard]] bool decodeMessageData(std::string_view data, MessageRole &role, std::optional<QString> &model);
// The text of a part row's "data" JSON when it is a "text" part with a non-empty text.
[[nodiscard]] std::optional<QString> partText(std::string_view data);

// A millisecond column as a date; nothing for NULL or a text that is not wholly a number.
[[nodiscard]] std::optional<Date> dateFromMilliseconds(std::optional<double> milliseconds);

} // namespace OpenCodeStore
} // namespace kestrune
