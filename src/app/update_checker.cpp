/*
 * Holds one checker for the process, made on demand, and answers a check with a message box that
 * shows the running version.
 */
#include "app/update_checker.h"

#include "app/window_keys_back.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <memory>

namespace kestrune {
namespace {

std::unique_ptr<UpdateChecker> &processChecker()
{
    // Empty until make() fills it, so shared() returns null before then.
    static std::unique_ptr<UpdateChecker> checker;
    return checker;
}

} // namespace

UpdateChecker *UpdateChecker::shared()
{
    return processChecker().get();
}

UpdateChecker &UpdateChecker::make()
{
    auto &checker = processChecker();
    // The constructor is private, which rules out std::make_unique here.
    if (!checker)
        checker.reset(new UpdateChecker);
    return *checker;
}

QString UpdateChecker::message()
{
    return QStringLiteral("You are running Kestrune %1.\n\nKestrune does not download or install updates "
                          "itself. Update it the way you installed it: with your system's package manager, or by "
                          "pulling the source and running ./scripts/run.sh again.")
        .arg(QCoreApplication::applicationVersion());
}

void UpdateChecker::checkForUpdates(QWidget *parent)
{
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Check for Updates"),
                                QStringLiteral("Updates come with your installation"), QMessageBox::Ok, parent);
    box->setInformativeText(message());
    // open() returns at once, so the box lives on the heap and deletes itself when closed. The key
    // watcher goes in before open() to see the box's show event.
    box->setAttribute(Qt::WA_DeleteOnClose);
    giveKeysBackOnClose(*box);
    box->open();
}

} // namespace kestrune
