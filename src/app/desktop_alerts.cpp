#include "app/desktop_alerts.h"

#include <QMessageBox>

namespace kestrune {

Alert Alert::noFileManager(const QString &path)
{
    return {QStringLiteral("No file manager found"),
            QStringLiteral("Kestrune asked for a file manager on the session bus (org.freedesktop.FileManager1) "
                           "and through the desktop's opener (xdg-open); neither answered. The item is at:\n\n%1")
                .arg(path)};
}

Alert Alert::noTerminal(const QString &resumeCommand)
{
    return {QStringLiteral("No terminal found"),
            QStringLiteral("Kestrune looked for the terminal that $TERMINAL names, for x-terminal-emulator and for "
                           "the common terminals (GNOME Terminal, Konsole, Xfce Terminal, kitty, Alacritty, "
                           "WezTerm, foot, xterm); none started. To resume the session, run this in a terminal:\n\n%1")
                .arg(resumeCommand)};
}

void Alert::show(QWidget *parent) const
{
    auto *box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::Ok, parent);
    box->setInformativeText(informative);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

} // namespace kestrune
