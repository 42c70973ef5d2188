#pragma once

#include "base/date.h"
#include "base/result.h"
#include "model/chat_message.h"
#include "model/read_error.h"
#include "store/sqlite_error.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace simdjson::dom {
class element;
}

namespace kestrune {

// Reads Cursor's chats ("composers"): each is a JSON value under "composerData:<id>" in the table
// "cursorDiskKV" of the global database; every workspace's own database lists its composer ids under
// "composer.composerData" in "ItemTable". Only the text of the bubbles of a composer's inline conversation
// is shown. Thread: any.
namespace CursorComposer {

struct Bubble {
    std::optional<int> type; // 1 the user, 2 the assistant
    std::optional<QString> text;
};

struct ComposerData {
    std::optional<QString> composerId;
    std::optional<QString> name;
    std::optional<qint64> createdAt;     // milliseconds since 1970
    std::optional<qint64> lastUpdatedAt; // milliseconds since 1970
    std::optional<std::vector<Bubble>> conversation;
};

bool decodeJson(const simdjson::dom::element &value, Bubble &out);
bool decodeJson(const simdjson::dom::element &value, ComposerData &out);

// A composer's value; nothing when it does not decode (a field of another type spoils it whole).
[[nodiscard]] std::optional<ComposerData> decode(const QByteArray &bytes);

// The composer ids of a workspace's "composer.composerData" value in their order (entries without an id left
// out); nothing when it does not decode or has no "allComposers".
[[nodiscard]] std::optional<std::vector<QString>> decodeWorkspaceComposers(const QByteArray &bytes);

// One bubble as a message; nothing without text or of a type other than 1 or 2.
[[nodiscard]] std::optional<ChatMessage> message(const Bubble &bubble);
[[nodiscard]] std::vector<ChatMessage> messages(const ComposerData &composer);

// The composer as the global database at databasePath holds it now; nothing when it has no value. Fails
// when the database cannot be read or the value does not decode.
[[nodiscard]] Result<std::optional<ComposerData>, ReadError> load(const QString &databasePath,
                                                                  const QString &composerId);

// The messages of one composer; none when it is gone, fails as load() does.
[[nodiscard]] Result<std::vector<ChatMessage>, ReadError> readMessages(const QString &databasePath,
                                                                       const QString &composerId);

// What the session list needs of a composer that has a conversation.
struct Summary {
    // The name, else the newest user bubble's text, its first Agent::Session::kLastMessageLimit UTF-16 units; may be
    // empty.
    QString title;
    Date lastModified;
};

// The summaries of the composers, in the order of ids, from one read of the global database; nothing for a
// composer whose value is missing, does not decode or has no conversation. Fails when the database cannot be
// read. A value is decoded again only when its bytes changed since the last call.
[[nodiscard]] Result<std::vector<std::optional<Summary>>, SQLiteError> summaries(const QString &databasePath,
                                                                                 const std::vector<QString> &ids);

// How many composer values summaries() has decoded in this process, to show that unchanged ones are not
// decoded again.
[[nodiscard]] qint64 summaryDecodeCount();

} // namespace CursorComposer
} // namespace kestrune
