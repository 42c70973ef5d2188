/*
 * Parses the input as a history and checks the sessions' bounds and contents.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "providers/aider/aider_history.h"

namespace kestrune::Fuzz {

void aiderHistory(QByteArrayView input)
{
    qsizetype previousEnd = 0;
    for (const auto &session : AiderHistory::parse(input)) {
        // Sessions may touch or leave gaps but not overlap: after one ending at 10, the next
        // begins at 10 or later.
        check(previousEnd <= session.begin && session.begin <= session.end && session.end <= input.size(),
              "sessions cover ordered byte ranges inside the file");
        check(!session.messages.empty(), "sessions without messages are left out");
        previousEnd = session.end;
    }
}

} // namespace kestrune::Fuzz
