/*
 * Feeds one copy of the bytes to the message reader and the title reader in turn.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "providers/qwen/qwen_chat.h"

namespace kestrune::Fuzz {

void qwenChat(QByteArrayView input)
{
    const QByteArray bytes = input.toByteArray();
    (void)QwenChat::messages(bytes);
    (void)QwenChat::title(bytes);
}

} // namespace kestrune::Fuzz
