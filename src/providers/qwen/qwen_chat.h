#pragma once

#include "model/agent.h"
#include "model/chat_message.h"
#include "model/usage_record.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// Qwen Code's chat files: one JSON object per line; the line's "type" ("user" or "assistant") alone makes
// it a message, whose text is its "message.parts" texts joined with line feeds. Lines are never merged.
// Thread: any (pure apart from fresh ids).
namespace QwenChat {

[[nodiscard]] std::vector<ChatMessage> messages(const QByteArray &bytes);
[[nodiscard]] std::optional<ChatMessage> message(QByteArrayView line);
// The counts the assistant lines record ("usageMetadata"), in line order, with their model and time; also
// those of lines without text, which the chat leaves out. Each response's id is "<sessionId>/<uuid>".
[[nodiscard]] std::vector<UsageRecord> usage(const QByteArray &bytes);
// The newest user prompt that is no slash command or command echo, untrimmed, its first `limit` UTF-16 units;
// decodes from the end.
[[nodiscard]] std::optional<QString> title(const QByteArray &bytes,
                                           qsizetype limit = Agent::Session::kLastMessageLimit);
// title of the whole file; nothing when it cannot be read.
[[nodiscard]] std::optional<QString> titleOfFile(const QString &filePath, qsizetype limit);

} // namespace QwenChat
} // namespace kestrune
