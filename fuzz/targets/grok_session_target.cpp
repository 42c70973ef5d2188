/*
 * Feeds one copy of the bytes to the message reader and the summary reader in turn.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "providers/grok/grok_session.h"

namespace kestrune::Fuzz {

void grokSession(QByteArrayView input)
{
    const QByteArray bytes = input.toByteArray();
    (void)GrokSession::messages(bytes);
    (void)GrokSession::summary(bytes);
}

} // namespace kestrune::Fuzz
