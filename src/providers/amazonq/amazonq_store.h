#pragma once

#include "base/date.h"
#include "base/result.h"
#include "model/chat_message.h"
#include "store/sqlite_error.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>
#include <vector>

namespace kestrune {

// Amazon Q's command-line chat database: one row per conversation in the table "conversations", keyed by
// the folder it was held in, its value the conversation's state as JSON. Thread: any.
namespace AmazonQStore {

// The records of a conversation's history that are read; every field may be absent.
struct PromptBox {
    std::optional<QString> prompt;
};
struct UserContent {
    std::optional<PromptBox> prompt;    // "Prompt"
    std::optional<PromptBox> cancelled; // "CancelledToolUses"
};
struct UserTurn {
    std::optional<QString> timestamp;
    std::optional<UserContent> content;
};
struct TurnBox {
    std::optional<QString> messageId; // "message_id"
    std::optional<QString> content;
};
struct AssistantTurn {
    std::optional<TurnBox> response; // "Response"
    std::optional<TurnBox> toolUse;  // "ToolUse"
};
struct Entry {
    std::optional<UserTurn> user;
    std::optional<AssistantTurn> assistant;
};
using History = std::vector<Entry>;

// Where the database is: the Linux data folder first, then the macOS one (a copied Mac home).
[[nodiscard]] QStringList databasePaths(const QString &home);

// The history of one stored value; empty when the value has none, nothing when it does not decode (not JSON,
// or a known key with a value of another JSON type anywhere in it).
[[nodiscard]] std::optional<History> decode(std::string_view value);

// The history's user and assistant messages, ids "<session>-user-<n>", the turn's own message id or
// "<session>-asst-<n>", where n is the entry's position.
[[nodiscard]] std::vector<ChatMessage> messages(const History &history, const QString &sessionId);

// The first non-empty "Prompt" text (never a cancelled one).
[[nodiscard]] std::optional<QString> firstPrompt(const History &history);
// The newest user time stamp that can be read.
[[nodiscard]] std::optional<Date> lastTimestamp(const History &history);
// A user time stamp; its fraction cut to milliseconds when it has at least four digits and a suffix.
[[nodiscard]] std::optional<Date> date(const std::optional<QString> &text);

// The stored conversation of one key as messages: none for a missing row, a NULL value or a value that does
// not decode; the database's error when it cannot be read.
[[nodiscard]] Result<std::vector<ChatMessage>, SQLiteError> conversationMessages(const QString &databasePath,
                                                                                 const QString &key);

} // namespace AmazonQStore
} // namespace kestrune
