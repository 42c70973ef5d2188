/*
 * Reads a summary and the messages from the same bytes, then compares two ways of getting the
 * messages.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "providers/gemini/gemini_chat.h"

namespace kestrune::Fuzz {

void geminiChat(QByteArrayView input)
{
    const QByteArray bytes = input.toByteArray();
    (void)GeminiChat::summary(bytes, 64); // a small limit cuts most texts
    const auto messages = GeminiChat::messages(bytes);
    // An absent result counts as 0 messages, so messagesOrNone must then be empty.
    check(GeminiChat::messagesOrNone(bytes).size() == (messages ? messages->size() : 0),
          "messagesOrNone gives the same messages");
}

} // namespace kestrune::Fuzz
