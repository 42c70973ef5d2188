/*
 * Runs the chat's message reader on the bytes and ignores the result.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "providers/codebuddy/codebuddy_chat.h"

namespace kestrune::Fuzz {

void codeBuddyChat(QByteArrayView input)
{
    (void)CodeBuddyChat::messages(input.toByteArray());
}

} // namespace kestrune::Fuzz
