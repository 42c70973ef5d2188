#include "app/terminal_actions.h"

#include "app/desktop_alerts.h"
#include "live/resume_command.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMenu>

namespace kestrune {

namespace {

// A note at the pointer, with the resume command to copy when one is given.
void tell(const QString &note, const std::optional<QString> &command)
{
    auto *menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(note)->setEnabled(false);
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
    // The agent is on screen in its pane: nothing failed, and nothing is left to resume.
    case TerminalFocus::Outcome::PaneSelected:
        tell(QStringLiteral("The agent's pane is selected, but its terminal window could not be raised"), std::nullopt);
        return;
    case TerminalFocus::Outcome::StillRunning:
        QApplication::beep();
        tell(QStringLiteral("The agent runs, but its terminal could not be found"),
             ResumeCommand::commandLine(session, project));
        return;
    }
}

} // namespace kestrune
