/*
 * Splits the input and checks that the lines account for its bytes.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "model/line_split.h"

namespace kestrune::Fuzz {

void lineSplit(QByteArrayView input)
{
    const auto lines = splitJSONLLines(input);
    const char *after = input.data();
    qsizetype lineBytes = 0;
    for (const QByteArrayView line : lines) {
        check(!line.isEmpty() && !line.contains('\n'), "a line is non-empty and holds no line feed");
        // The lines are views into the input, so comparing pointers shows both order and overlap.
        check(line.data() >= after && line.data() + line.size() <= input.data() + input.size(),
              "lines are in order inside the buffer");
        after = line.data() + line.size();
        lineBytes += line.size();
    }
    // Blank lines leave only their line feeds: "a\n\nb" gives 2 line bytes plus 2 feeds, its size
    // of 4.
    check(lineBytes + input.count('\n') == input.size(), "every byte but the line feeds is in a line");
}

} // namespace kestrune::Fuzz
