#pragma once

#include "base/date.h"
#include "model/chat_message.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace kestrune {

// Grok Build's session files: "summary.json" (id, title, dates) and "chat_history.jsonl", one JSON object per
// line whose "type" ("user" or "assistant") makes it a message. The agent wraps the user's prompt in context
// sections; only the prompt is kept. Thread: any (pure apart from fresh ids).
namespace GrokSession {

struct Summary {
    std::optional<QString> id;    // of "info"
    std::optional<QString> title; // "session_summary"
    std::optional<QString> updatedAt;
};

// Nothing when the bytes are not a summary object.
[[nodiscard]] std::optional<Summary> summary(const QByteArray &bytes);
// A summary's ISO 8601 date, its fraction cut (not rounded) to milliseconds.
[[nodiscard]] std::optional<Date> parseDate(const std::optional<QString> &text);
// The user's prompt: the text inside "<user_query>" when there is one, else the text unless it is a context
// section; trimmed; nothing when empty.
[[nodiscard]] std::optional<QString> cleanUserText(const QString &text);
[[nodiscard]] std::vector<ChatMessage> messages(const QByteArray &bytes);

} // namespace GrokSession
} // namespace kestrune
