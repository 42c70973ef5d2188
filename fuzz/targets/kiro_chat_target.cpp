#include "fuzz/targets/fuzz_targets.h"

#include "providers/kiro/kiro_chat.h"

namespace kestrune::Fuzz {

void kiroChat(QByteArrayView input)
{
    const QByteArray bytes = input.toByteArray();
    if (const auto file = KiroChat::decode(bytes))
        (void)KiroChat::messages(*file);
    (void)KiroChat::promptText(QString::fromUtf8(bytes));
    (void)KiroChat::listing(bytes, 64); // a small limit cuts most prompts
}

} // namespace kestrune::Fuzz
