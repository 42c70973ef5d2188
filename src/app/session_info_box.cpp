/*
 * Shows a chat's basic data in a message box that returns to the caller at once.
 */
#include "app/session_info_box.h"

#include "store/home_directory.h"

#include <QMessageBox>

namespace kestrune {

void showSessionInfo(QWidget *parent, const Agent::Session &session, const Agent::Project &project)
{
    // FIXME: token usage and costs come with the statistics subsystem's information sheet.
    auto *box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Chat Info"),
                                Agent::displayName(session.providerType()), QMessageBox::Ok, parent);
    // The values go in with a single arg call, so a "%1" inside a path is not taken for a
    // placeholder.
    box->setInformativeText(QStringLiteral("Project: %1\nSession: %2\nFile: %3\nLast modified: %4")
                                .arg(project.displayPath(HomeDirectory::path()), session.id(), session.filePath(),
                                     session.dateLabel()));
    // Nobody keeps the pointer, so the box must delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace kestrune
