#pragma once

#include "live/terminal_focus.h"
#include "model/agent.h"

#include <functional>

namespace kestrune {

struct Alert;

// "Show in Terminal" and "Resume in Terminal", from the title bar's button and the sidebar's menu: brings a
// running agent's terminal to the front, or resumes the session in a new terminal. When the agent runs but
// its terminal cannot be brought forward, a second agent on the same transcript is never started: the bell
// rings and the resume command is offered to copy. When only the agent's tmux pane could be selected, a note
// says that its window could not be raised. When no terminal opens, an alert says so and gives the command to
// run by hand; the bell alone when nothing can resume the session. Thread: main only.
void showInTerminal(const Agent::Session &session, const Agent::Project &project);

// Tells the user how it went, as above; alerts go to alert, by default shown over the active window.
void reportTerminalOutcome(TerminalFocus::Outcome outcome, const Agent::Session &session, const Agent::Project &project,
                           const std::function<void(const Alert &)> &alert = {});

} // namespace kestrune
