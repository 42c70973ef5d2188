/*
 * Compares rangeOfBytes with Qt's indexOf on a needle and haystack cut from one input.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "model/byte_search.h"

#include <algorithm>

namespace kestrune::Fuzz {

// The first byte gives the needle's length, the needle follows, the rest is searched.
void byteSearch(QByteArrayView input)
{
    if (input.isEmpty())
        return;
    // The unsigned cast keeps bytes above 127 from turning negative, and the minimum keeps the
    // slice inside: 200 in a 5-byte input gives a needle of 4 and an empty haystack.
    const qsizetype needleLength = std::min<qsizetype>(static_cast<unsigned char>(input[0]), input.size() - 1);
    const QByteArrayView needle = input.sliced(1, needleLength);
    const QByteArrayView haystack = input.sliced(1 + needleLength);
    const auto found = rangeOfBytes(haystack, needle);
    if (needle.isEmpty()) {
        check(!found, "an empty needle is never found");
        return;
    }
    const qsizetype expected = haystack.indexOf(needle);
    check(found ? found->start == expected && found->size() == needle.size() : expected < 0,
          "the first occurrence is found");
}

} // namespace kestrune::Fuzz
