/*
 * Reads the bytes as an event under a fixed event name, then as the text of an event time.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "providers/openhands/openhands_store.h"

namespace kestrune::Fuzz {

void openHandsEvent(QByteArrayView input)
{
    (void)OpenHandsStore::eventMessage(input.toByteArray(), QStringLiteral("event-00000-5e55a0a1"));
    (void)OpenHandsStore::parseEventTime(QString::fromUtf8(input));
}

} // namespace kestrune::Fuzz
