#include "app/terminal_actions.h"

#include "app/desktop_alerts.h"
#include "live/resume_command.h"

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
        reportTerminalOutcome(outcome, session, project);
    });
}

void reportTerminalOutcome(TerminalFocus::Outcome outcome, const Agent::Session &session, const Agent::Project &project,
                           const std::function<void(const Alert &)> &alert)
{
    switch (outcome) {
    case TerminalFocus::Outcome::Focused:
    case TerminalFocus::Outcome::Resumed: return;
    case TerminalFocus::Outcome::Failed:
        // A command exists, so only the terminal was missing: the user can still run it by hand.
        if (const auto command = ResumeCommand::commandLine(session, project)) {
            const Alert missing = Alert::noTerminal(*command);
            if (alert)
                alert(missing);
            else
                missing.show(QApplication::activeWindow());
        } else {
            QApplication::beep();
        }
        return;
    case TerminalFocus::Outcome::StillRunning:
        QApplication::beep();
        offerCommand(ResumeCommand::commandLine(session, project));
        return;
    }
}

} // namespace kestrune
