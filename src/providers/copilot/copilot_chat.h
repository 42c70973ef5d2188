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

// Reads the chat session documents that Copilot keeps in VS Code's workspace storage
// ("workspaceStorage/<workspace>/chatSessions/<id>.json"): each request is a prompt and its reply.
// Thread: any.
namespace CopilotChat {

struct Request {
    std::optional<QString> messageText; // the prompt
    QString reply;                      // the string values of the response parts, joined
    std::optional<qint64> timestamp;    // milliseconds since 1970
};

struct SessionFile {
    std::optional<QString> sessionId;
    std::optional<qint64> creationDate;    // milliseconds since 1970
    std::optional<qint64> lastMessageDate; // milliseconds since 1970
    std::optional<QString> customTitle;
    std::optional<std::vector<Request>> requests;
};

bool decodeJson(const simdjson::dom::element &value, Request &out);
bool decodeJson(const simdjson::dom::element &value, SessionFile &out);

// The document; nothing when it does not decode (a field of another type spoils it whole, except inside the
// response parts, which only contribute nothing then).
[[nodiscard]] std::optional<SessionFile> decode(const QByteArray &bytes);

// Each request's prompt and reply as a user and an assistant message, both at the request's time.
[[nodiscard]] std::vector<ChatMessage> messages(const SessionFile &file);

// What the session list needs of one document.
struct Summary {
    qsizetype requestCount = 0;
    // The custom title, else the last request's prompt; its first Agent::Session::kLastMessageLimit UTF-16 units.
    std::optional<QString> preview;
    std::optional<QString> sessionId;
    std::optional<qint64> lastActivityMillis;
};

// The summary of the document at path, decoded again only when the file's size or modification time changed
// since the last call (one process-wide cache); nothing when it cannot be read or decoded.
[[nodiscard]] std::optional<Summary> summary(const QString &path);

// How many documents summary() has decoded in this process, to show that unchanged ones are not decoded again.
[[nodiscard]] qint64 summaryDecodeCount();

} // namespace CopilotChat
} // namespace kestrune
