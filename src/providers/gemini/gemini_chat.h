#pragma once

#include "base/date.h"
#include "model/chat_message.h"
#include "model/usage_record.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// Gemini CLI's chat documents: one JSON object per session with its "messages" list. A document with a
// required key missing or a value of the wrong type is not a chat at all. A message's "content" is a text
// or, as current versions write user turns, a list of parts whose "text" parts are joined with line feeds.
// Thread: any (pure apart from fresh ids).
namespace GeminiChat {

// What a session list needs of one document.
struct Summary {
    std::optional<QString> sessionId;
    std::optional<Date> lastUpdated;
    // The newest user message with content, its first `limit` UTF-16 units.
    std::optional<QString> lastUserPrompt;
};

[[nodiscard]] std::optional<Summary> summary(const QByteArray &document, qsizetype limit);

// The user ("user") and assistant ("gemini") messages with content, in document order, with the
// document's ids (fresh ones where it has none); nothing when the document is not a chat.
[[nodiscard]] std::optional<std::vector<ChatMessage>> messages(const QByteArray &document);
// The same with a document that is not a chat read as an empty transcript.
[[nodiscard]] std::vector<ChatMessage> messagesOrNone(const QByteArray &document);

// The token counts the model's messages record ("tokens"), in document order, with their recorded model and
// time; also those of messages without text, which the chat leaves out. Each response's id is
// "<sessionId>/<message id>": a chat kept under two folders is still one chat. Nothing when the document is
// not a chat.
[[nodiscard]] std::vector<UsageRecord> usage(const QByteArray &document);

// Both from one decoding of the document (messagesOrNone and usage): what the statistics read.
struct MessagesAndUsage {
    std::vector<ChatMessage> messages;
    std::vector<UsageRecord> usage;
};
[[nodiscard]] MessagesAndUsage messagesAndUsage(const QByteArray &document);

} // namespace GeminiChat
} // namespace kestrune
