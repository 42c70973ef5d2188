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

// The records of a conversation's history that are read; every field may be absent. Text is a QString, or a
// std::string_view into the parsed value for a listing that converts no more than it shows.
template<typename Text>
struct BasicPromptBox {
    std::optional<Text> prompt;
};
template<typename Text>
struct BasicUserContent {
    std::optional<BasicPromptBox<Text>> prompt;    // "Prompt"
    std::optional<BasicPromptBox<Text>> cancelled; // "CancelledToolUses"
};
template<typename Text>
struct BasicUserTurn {
    std::optional<Text> timestamp;
    std::optional<BasicUserContent<Text>> content;
};
template<typename Text>
struct BasicTurnBox {
    std::optional<Text> messageId; // "message_id"
    std::optional<Text> content;
};
template<typename Text>
struct BasicAssistantTurn {
    std::optional<BasicTurnBox<Text>> response; // "Response"
    std::optional<BasicTurnBox<Text>> toolUse;  // "ToolUse"
};
template<typename Text>
struct BasicEntry {
    std::optional<BasicUserTurn<Text>> user;
    std::optional<BasicAssistantTurn<Text>> assistant;
};
using PromptBox = BasicPromptBox<QString>;
using UserContent = BasicUserContent<QString>;
using UserTurn = BasicUserTurn<QString>;
using TurnBox = BasicTurnBox<QString>;
using AssistantTurn = BasicAssistantTurn<QString>;
using Entry = BasicEntry<QString>;
using History = std::vector<Entry>;

// Where the database is: the Linux data folder first, then the macOS one (a copied Mac home).
[[nodiscard]] QStringList databasePaths(const QString &home);

// The history of one stored value; empty when the value has none, nothing when it does not decode (not JSON,
// or a known key with a value of another JSON type anywhere in it).
[[nodiscard]] std::optional<History> decode(std::string_view value);

// The history's user and assistant messages, ids "<session>-user-<n>", the turn's own message id or
// "<session>-asst-<n>", where n is the entry's position.
[[nodiscard]] std::vector<ChatMessage> messages(const History &history, const QString &sessionId);

// What a session list shows of one stored value: firstPrompt, its first `limit` UTF-16 units, and lastTimestamp;
// nothing when the value does not decode or its history is empty. Converts no more of the prompts than that.
struct Listing {
    std::optional<QString> firstPrompt;
    std::optional<Date> lastTimestamp;
};
[[nodiscard]] std::optional<Listing> listing(std::string_view value, qsizetype limit);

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
