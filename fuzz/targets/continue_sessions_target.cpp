/*
 * Feeds the same bytes to the index decoder and the message reader, which also takes a fixed id
 * string.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "providers/continue/continue_sessions.h"

namespace kestrune::Fuzz {

void continueSessions(QByteArrayView input)
{
    const QByteArray bytes = input.toByteArray();
    (void)ContinueSessions::decodeIndex(bytes);
    (void)ContinueSessions::messages(bytes, QStringLiteral("continue"));
}

} // namespace kestrune::Fuzz
