/*
 * Fills the menu bar with two kinds of items. Most are actions that the delegate and the main
 * window hand out, so their state and shortcuts are kept there and only placed here. The editing
 * items are made here and find their target by slot name in the focused widget, once when the menu
 * opens, to enable them, and again when triggered.
 */
#include "app/main_menu.h"

#include "app/app_delegate.h"
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

namespace kestrune {
namespace {

// The editing actions reach whatever field has the focus, as far as it has the matching slot.
void addEditAction(QMenu &menu, const QString &title, const QKeySequence &key, const char *slot)
{
    auto *action = menu.addAction(title);
    action->setShortcut(key);
    // Fields handle these keys themselves; the shortcut only labels the menu item.
    action->setShortcutContext(Qt::WidgetShortcut);
    // The field is looked up at trigger time, so unrelated widget classes work without a common
    // base. The lambda keeps the bare pointer, so slot must outlive the action; the callers pass
    // literals.
    QObject::connect(action, &QAction::triggered, action, [slot] {
        if (auto *focus = QApplication::focusWidget())
            QMetaObject::invokeMethod(focus, slot);
    });
    QObject::connect(&menu, &QMenu::aboutToShow, action, [action, slot] {
        const auto *focus = QApplication::focusWidget();
        // indexOfMethod wants a full signature where invokeMethod takes the bare name: "undo"
        // becomes "undo()".
        const auto signature = QByteArray(slot) + "()";
        // Without a focused widget the item is disabled. Enabled means only that the slot exists,
        // not that there is something to undo or copy.
        action->setEnabled(focus && focus->metaObject()->indexOfMethod(signature.constData()) >= 0);
    });
}

} // namespace

void installMainMenu(QMenuBar &bar, AppDelegate &app, MainWindow &window)
{
    // Takes the menus of an earlier call off the bar, so that calling again does not show them
    // twice.
    bar.clear();
    using A = AppDelegate::Action;
    using W = MainWindow::Action;

    auto *application = bar.addMenu(QStringLiteral("&Kestrune"));
    application->addAction(app.action(A::About));
    application->addAction(app.action(A::CheckForUpdates));
    application->addSeparator();
    application->addAction(app.action(A::Settings));
    application->addSeparator();
    application->addAction(app.action(A::Hide));
    application->addSeparator();
    application->addAction(app.action(A::Quit));

    auto *edit = bar.addMenu(QStringLiteral("&Edit"));
    // The last argument must be spelt exactly as the slot of the Qt text fields: a wrong name
    // still compiles and leaves the item disabled.
    addEditAction(*edit, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), "undo");
    addEditAction(*edit, QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo");
    edit->addSeparator();
    addEditAction(*edit, QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), "cut");
    addEditAction(*edit, QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), "copy");
    addEditAction(*edit, QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), "paste");
    addEditAction(*edit, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll");
    edit->addSeparator();
    auto *find = edit->addMenu(QStringLiteral("Find"));
    find->addAction(window.action(W::ShowChatFind));
    find->addAction(window.action(W::FindNext));
    find->addAction(window.action(W::FindPrevious));
    edit->addAction(window.action(W::ShowGlobalSearch));

    auto *view = bar.addMenu(QStringLiteral("&View"));
    view->addAction(window.action(W::ToggleSidebar));
    view->addSeparator();
    view->addAction(window.action(W::JumpToStart));
    view->addAction(window.action(W::JumpToEnd));
    view->addSeparator();
    view->addAction(window.action(W::GoBack));

    auto *windowMenu = bar.addMenu(QStringLiteral("&Window"));
    auto *minimize = windowMenu->addAction(QStringLiteral("Minimize"), &window, &QWidget::showMinimized);
    // Unlike the editing keys, this one keeps the default window context, so it works while the
    // menu is closed.
    minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    windowMenu->addAction(QStringLiteral("Zoom"), &window,
                          [&window] { window.isMaximized() ? window.showNormal() : window.showMaximized(); });
    windowMenu->addSeparator();
    auto *active = windowMenu->addMenu(QStringLiteral("Active Sessions"));
    // Refilled at each opening, so the list is current. With app as the context, the connection
    // ends when either app or the menu is destroyed.
    QObject::connect(active, &QMenu::aboutToShow, &app, [&app, active] { app.fillActiveSessionsMenu(*active); });
    app.fillActiveSessionsMenu(*active);
}

} // namespace kestrune
