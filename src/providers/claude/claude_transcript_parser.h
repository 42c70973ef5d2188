#pragma once

#include "model/chat_message.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

namespace kestrune {

// Turns the lines of a Claude Code transcript into chat messages, each line on its own: user and assistant
// turns become messages, meta lines, peer messages and system events notices, queued prompts user messages;
// every other line is dropped. Nothing is merged or paired here. Thread: any (pure apart from fresh ids).
namespace ClaudeTranscript {

// The messages of whole lines in line order; bad lines give none. Costs one copy of bytes unless it
// already carries the JSON parser's padding (json::ensurePadding).
[[nodiscard]] std::vector<ChatMessage> messages(const QByteArray &bytes);
// The message of one line (without its newline), if any.
[[nodiscard]] std::optional<ChatMessage> message(QByteArrayView line);
// True when the line's leading "type" value, read from the bytes alone, is none of "user", "assistant",
// "system" and "attachment": such a line is dropped undecoded. A line it cannot judge is never skipped.
[[nodiscard]] bool skipsLine(QByteArrayView line);

} // namespace ClaudeTranscript
} // namespace kestrune
