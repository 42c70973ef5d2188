/*
 * Runs arbitrary bytes through the diff parser and the text decoder, discarding both results.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "store/commit_diff.h"

namespace kestrune::Fuzz {

void unifiedDiff(QByteArrayView input)
{
    (void)Git::parseUnifiedDiff(input);
    (void)Git::decodeText(input);
}

} // namespace kestrune::Fuzz
