#pragma once

#include "model/chat_message.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace simdjson::dom {
class element;
}

namespace kestrune {

// Reads the store that Continue and PearAI share: "sessions.json" indexes every session, and "<id>.json"
// beside it holds one session's history. Only the messages' text is shown. Thread: any.
namespace ContinueSessions {

// One entry of the index. dateCreated is the decimal text of milliseconds since 1970.
struct IndexEntry {
    std::optional<QString> sessionId;
    std::optional<QString> title;
    std::optional<QString> dateCreated;
    std::optional<QString> workspaceDirectory;
};

bool decodeJson(const simdjson::dom::element &value, IndexEntry &out);

// The index; nothing when it is not an array of entries (one field that is not a string spoils the whole index).
[[nodiscard]] std::optional<std::vector<IndexEntry>> decodeIndex(const QByteArray &bytes);

// The user and assistant messages of one session document, in history order; empty when it is JSON of another
// shape, none when it is not JSON text at all (damaged or cut short). Assistant messages carry model as
// their model label.
[[nodiscard]] std::optional<std::vector<ChatMessage>> messages(const QByteArray &document, const QString &model);

} // namespace ContinueSessions
} // namespace kestrune
