#pragma once

#include "model/agent.h"

class QWidget;

namespace kestrune {

// The "Chat Info" sheet of one session: agent, project, id, file and date, window-modal over parent.
void showSessionInfo(QWidget *parent, const Agent::Session &session, const Agent::Project &project);

} // namespace kestrune
