/*
 * Feeds the same bytes to the task history decoder and the message reader, independently.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "providers/cline/cline_store.h"

namespace kestrune::Fuzz {

void clineStore(QByteArrayView input)
{
    const QByteArray bytes = input.toByteArray();
    (void)ClineStore::decodeTaskHistory(bytes);
    (void)ClineStore::messages(bytes);
}

} // namespace kestrune::Fuzz
