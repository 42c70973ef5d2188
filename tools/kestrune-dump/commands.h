#pragma once

#include "dump_command.h"

namespace kestrune::dump {

// Every project and session that the installed providers find (the default command).
[[nodiscard]] Command listCommand();
// The messages of the session whose key text is the argument.
[[nodiscard]] Command sessionCommand();
// Every session's whole transcript loaded, with counts, token sums and time per kind.
[[nodiscard]] Command loadAllCommand();
// One full load through the project loader: every update as it arrives, then the final list.
[[nodiscard]] Command loaderCommand();
// The search index of the home built or brought up to date, and the hits of a query in it.
[[nodiscard]] Command searchCommand();
// The project statistics of every project the loader publishes, as the statistics view computes them.
[[nodiscard]] Command statsCommand();
// Every sub-agent link of the Claude Code sessions, with the transcript a click on it opens.
[[nodiscard]] Command linksCommand();

} // namespace kestrune::dump
