#pragma once

#include "model/chat_message.h"

#include <span>
#include <vector>

namespace kestrune {

// The API responses of a transcript with the token counts each one finally reached. Claude-Code-style
// transcripts write one response as several lines with one response id, and the lines do not carry the
// same counts: the output count grows from line to line (10, 10, 10, 430) and a first line may carry none.
// Summing every line counts a response several times; keeping its first line undercounts it.
// Thread: any (pure).
namespace ResponseUsage {

struct Response {
    // The response's first line that counts: its id, model, timestamp and logged cost stand for the response.
    const ChatMessage *message = nullptr;
    // That line's usage with each of the four counts (and the split of the cache writes) raised to the
    // largest any line of the response carries; the other fields are the last counting line's.
    TokenUsage usage;
};

enum class Minimum {
    OneToken, // lines whose four counts add up to less than 1 are no response
    None,     // every line with a usage is one
};

// The responses in the order of their first line. A response's id is the usage's messageId, else the
// message's id.
[[nodiscard]] std::vector<Response> counted(std::span<const ChatMessage> messages,
                                            Minimum minimum = Minimum::OneToken);

} // namespace ResponseUsage
} // namespace kestrune
