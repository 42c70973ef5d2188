/*
 * Runs the message reader and the metadata reader on the same bytes, ignoring both results.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "providers/goose/goose_session.h"

namespace kestrune::Fuzz {

void gooseSession(QByteArrayView input)
{
    (void)GooseSession::messages(input.toByteArray());
    (void)GooseSession::metadata(input);
}

} // namespace kestrune::Fuzz
