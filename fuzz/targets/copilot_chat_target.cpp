/*
 * Decodes the bytes as a chat file and builds messages only when that succeeds.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "providers/copilot/copilot_chat.h"

namespace kestrune::Fuzz {

void copilotChat(QByteArrayView input)
{
    if (const auto file = CopilotChat::decode(input.toByteArray()))
        (void)CopilotChat::messages(*file);
}

} // namespace kestrune::Fuzz
