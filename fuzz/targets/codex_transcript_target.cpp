/*
 * Reads the bytes as messages, numbered messages and usage, and compares the first two.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "providers/codex/codex_transcript_parser.h"

namespace kestrune::Fuzz {

void codexTranscript(QByteArrayView input)
{
    const QByteArray bytes = input.toByteArray();
    const auto messages = CodexRollout::messages(bytes);
    // Only the counts are compared, with numbering started from offset argument 0.
    check(CodexRollout::numberedMessages(bytes, 0).size() == messages.size(),
          "numbered messages are the same messages");
    (void)CodexRollout::usage(bytes);
}

} // namespace kestrune::Fuzz
