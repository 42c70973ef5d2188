#pragma once

#include "model/chat_message.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// CodeBuddy Code's session files: one JSON object per line; lines of type "message" with role "user" or
// "assistant" carry the chat, in text blocks ("text", "input_text", "output_text"). Blocks holding the
// agent's own reminders and command echoes are no part of it. Thread: any (pure apart from fresh ids).
namespace CodeBuddyChat {

// The chat of a whole session file in line order; lines marked "skipRun" are left out.
[[nodiscard]] std::vector<ChatMessage> messages(const QByteArray &bytes);
// The message of one line, if any.
[[nodiscard]] std::optional<ChatMessage> message(QByteArrayView line);
// The session's preview: the first `limit` UTF-16 units of the newest user line's visible text that is no slash
// command. Reads the whole file.
[[nodiscard]] std::optional<QString> lastUserText(const QString &filePath, qsizetype limit);
// The working folder named by an absolute "cwd" within the first 20 lines of the file's first 64 KiB.
[[nodiscard]] std::optional<QString> workingFolder(const QString &filePath);

} // namespace CodeBuddyChat
} // namespace kestrune
