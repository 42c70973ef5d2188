#pragma once

#include "base/date.h"
#include "model/chat_message.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// Reads Kiro's chat documents ("*.chat" JSON files in the agent's global storage). The agent's own
// instructions ("# Identity" turns, the "<EnvironmentContext>" it appends, its "I will follow these
// instructions." reply) are left out. Thread: any.
namespace KiroChat {

struct Entry {
    std::optional<QString> role; // "human" or "bot"
    std::optional<QString> content;
};

struct Metadata {
    std::optional<QString> modelId;
    std::optional<double> startTime; // milliseconds since 1970
    std::optional<double> endTime;
};

struct ChatFile {
    std::optional<QString> executionId;
    std::optional<std::vector<Entry>> chat;
    std::optional<Metadata> metadata;

    // endTime, else startTime; nothing without either.
    [[nodiscard]] std::optional<Date> time() const;
};

// The document; nothing when it does not decode (a field of the wrong type spoils it whole).
[[nodiscard]] std::optional<ChatFile> decode(const QByteArray &bytes);

// What a list shows of a chat document, read without converting more of its prompts than that.
struct Listing {
    std::optional<QString> executionId;
    std::optional<QString> title; // the newest human turn's promptText, its first `limit` UTF-16 units
    std::optional<Date> time;     // as ChatFile::time()
    bool hasChat = false;         // the document holds a chat
};

// The listing of the document; nothing when it does not decode.
[[nodiscard]] std::optional<Listing> listing(const QByteArray &bytes, qsizetype limit);

// The user prompt a human turn stands for: its text before the environment context, trimmed; nothing for
// the agent's instructions or an empty prompt.
[[nodiscard]] std::optional<QString> promptText(const QString &content);

// The chat's user prompts and agent replies, all dated at the document's time.
[[nodiscard]] std::vector<ChatMessage> messages(const ChatFile &file);

} // namespace KiroChat
} // namespace kestrune
