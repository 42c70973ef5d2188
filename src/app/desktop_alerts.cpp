/*
 * Builds the texts of the alerts for failed desktop actions and shows them as message boxes. The
 * factory functions only fill in a value: a headline, an explanation that ends with the path,
 * command or link to use by hand, and for links a copy button. Showing is a separate step that
 * turns this value into a box which outlives the call and deletes itself when closed.
 */
#include "app/desktop_alerts.h"

#include "app/window_keys_back.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>

namespace kestrune {

Alert Alert::noFileManager(const QString &path)
{
    // The empty last member means no copy button; kind keeps its default, so this is a warning.
    // The path is inserted in one pass, and a percent sign in it stays as it is.
    return {QStringLiteral("No file manager found"),
            QStringLiteral("Kestrune asked for a file manager on the session bus (org.freedesktop.FileManager1) "
                           "and through the desktop's opener (xdg-open); neither answered. The item is at:\n\n%1")
                .arg(path),
            {}};
}

Alert Alert::notFound(const QString &path)
{
    return {QStringLiteral("Not found"),
            QStringLiteral("Kestrune looked for the item and for every folder above it, up to your home folder or "
                           "the root; none of them is on this computer. The agent recorded it at:\n\n%1")
                .arg(path),
            {}};
}

Alert Alert::noTerminal(const QString &resumeCommand)
{
    return {QStringLiteral("No terminal found"),
            QStringLiteral("Kestrune looked for the terminal that $TERMINAL names, for x-terminal-emulator and for "
                           "the common terminals (GNOME Terminal, Konsole, Xfce Terminal, kitty, Alacritty, "
                           "WezTerm, foot, xterm); none started. To resume the session, run this in a terminal:\n\n%1")
                .arg(resumeCommand),
            {}};
}

Alert Alert::cannotOpenLink(const QString &link)
{
    // The link goes in twice: in the text to be read, and in Copy, which puts exactly the link on
    // the clipboard without the sentence around it.
    return {QStringLiteral("Couldn't open the link"),
            QStringLiteral("Kestrune asked the desktop's opener (xdg-open), the browser that $BROWSER names and the "
                           "common browsers to open it; none started. The link is:\n\n%1")
                .arg(link),
            Copy{QStringLiteral("Copy Link"), link}};
}

Alert Alert::unreadableHome(const QString &reason, bool overridden)
{
    // Turns the reason into a sentence: "the folder does not exist" becomes "The folder does not
    // exist." An empty reason is passed through, because front() needs at least one character.
    const QString said = reason.isEmpty() ? reason : reason.front().toUpper() + reason.sliced(1) + u'.';
    // Only a folder chosen through KESTRUNE_HOME can be changed by setting or unsetting it, so the
    // advice to do so is kept for that case.
    const QString remedy = overridden ? QStringLiteral("KESTRUNE_HOME names this folder, so Kestrune shows no chats. "
                                                       "Set it to a folder that Kestrune can read, or unset it to read "
                                                       "your own home folder, and open Kestrune again.")
                                      : QStringLiteral("Kestrune finds every agent's chats in your home folder, so it "
                                                       "shows none.");
    return {QStringLiteral("Couldn't read the home folder"), said + QStringLiteral("\n\n") + remedy, {}};
}

void Alert::show(QWidget *parent) const
{
    const auto icon = kind == Kind::Information ? QMessageBox::Information : QMessageBox::Warning;
    // The box is on the heap because show returns while it is still open.
    auto *box = new QMessageBox(icon, message, message, QMessageBox::Ok, parent);
    box->setInformativeText(informative);
    if (copy) {
        // Any button closes the alert; this one copies first.
        QPushButton *button = box->addButton(copy->title, QMessageBox::ActionRole);
        // The handler holds its own copy of the text, since the Alert may be gone by the time the
        // button is clicked. With the box as context, the connection ends with it.
        QObject::connect(button, &QPushButton::clicked, box,
                         [text = copy->text] { QApplication::clipboard()->setText(text); });
    }
    // A box of more than one button and none that rejects has no escape button of its own, and then ignores
    // Escape and the title bar's close button alike. Dismissing an alert is what OK does.
    box->setEscapeButton(QMessageBox::Ok);
    // Nothing else keeps a pointer to the box, so closing has to delete it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    giveKeysBackOnClose(*box);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // Unlike exec, open returns at once and starts no nested event loop.
    box->open();
}

} // namespace kestrune
