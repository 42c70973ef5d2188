/*
 * Runs two decoders on the same bytes; messages are built only from a composer that decoded, while
 * the workspace list is tried regardless.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "providers/cursor/cursor_composer.h"

namespace kestrune::Fuzz {

void cursorComposer(QByteArrayView input)
{
    const QByteArray bytes = input.toByteArray();
    if (const auto composer = CursorComposer::decode(bytes))
        (void)CursorComposer::messages(*composer);
    (void)CursorComposer::decodeWorkspaceComposers(bytes);
}

} // namespace kestrune::Fuzz
