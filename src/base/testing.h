#pragma once

#include <QtGlobal>

namespace kestrune {

// Whether the process runs under our tests (KESTRUNE_TESTING set, as the test main does): then nothing may
// read or replace the user's own settings or cached files.
[[nodiscard]] inline bool isRunningTests()
{
    return qEnvironmentVariableIsSet("KESTRUNE_TESTING");
}

} // namespace kestrune
