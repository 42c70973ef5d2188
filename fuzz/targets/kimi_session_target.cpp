/*
 * Runs three readers, for messages, index entries and state, on the same bytes whatever kind they
 * are.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "providers/kimi/kimi_session.h"

namespace kestrune::Fuzz {

void kimiSession(QByteArrayView input)
{
    const QByteArray bytes = input.toByteArray();
    (void)KimiSession::messages(bytes);
    (void)KimiSession::indexEntries(bytes);
    (void)KimiSession::state(bytes);
}

} // namespace kestrune::Fuzz
