/*
 * Runs the transcript's message parser on the bytes and ignores what it returns.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "providers/claude/claude_transcript_parser.h"

namespace kestrune::Fuzz {

void claudeTranscript(QByteArrayView input)
{
    (void)ClaudeTranscript::messages(input.toByteArray());
}

} // namespace kestrune::Fuzz
