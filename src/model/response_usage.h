#pragma once

#include "model/chat_message.h"

#include <span>
#include <vector>

namespace kestrune {

// Which messages of a transcript carry the token usage of an API response of their own. Claude-Code-style
// transcripts write one response as several lines, each with the same counts and response id, so summing
// every line's usage counts a response several times. Thread: any (pure).
namespace ResponseUsage {

// The messages whose usage counts, in order: those whose four token counts add up to at least 1 and whose
// response id (the usage's messageId, else the message's id) no earlier message had.
[[nodiscard]] std::vector<const ChatMessage *> counted(std::span<const ChatMessage> messages);

} // namespace ResponseUsage
} // namespace kestrune
