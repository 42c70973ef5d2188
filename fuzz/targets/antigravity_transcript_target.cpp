/*
 * Runs four independent readers over one copy of the same bytes and drops their results, so the
 * input need not be a valid transcript.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "providers/antigravity/antigravity_chat.h"

namespace kestrune::Fuzz {

void antigravityTranscript(QByteArrayView input)
{
    const QByteArray bytes = input.toByteArray();
    (void)AntigravityChat::messages(bytes);
    (void)AntigravityChat::modelName(bytes);
    (void)AntigravityChat::workspaceFolder(bytes);
    (void)AntigravityChat::userRequest(bytes, 64); // a small limit cuts most texts
}

} // namespace kestrune::Fuzz
