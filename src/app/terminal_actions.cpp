#include "app/terminal_actions.h"

#include "live/resume_command.h"
#include "live/terminal_focus.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMenu>

namespace kestrune {

namespace {

void offerCommand(const std::optional<QString> &command)
{
    auto *menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("The agent runs, but its terminal could not be found"))->setEnabled(false);
    if (command) {
        menu->addAction(QStringLiteral("Copy Resume Command"), menu,
                        [command = *command] { QApplication::clipboard()->setText(command); });
    }
    menu->popup(QCursor::pos());
}

} // namespace

void showInTerminal(const Agent::Session &session, const Agent::Project &project)
{
    TerminalFocus::focusOrResume(session, project, [session, project](TerminalFocus::Outcome outcome) {
        switch (outcome) {
        case TerminalFocus::Outcome::Focused:
        case TerminalFocus::Outcome::Resumed: return;
        case TerminalFocus::Outcome::Failed: QApplication::beep(); return;
        case TerminalFocus::Outcome::StillRunning:
            QApplication::beep();
            offerCommand(ResumeCommand::commandLine(session, project));
            return;
        }
    });
}

} // namespace kestrune
