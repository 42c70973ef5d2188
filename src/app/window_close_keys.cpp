/*
 * Gives a window one action that closes it, triggered by a merged list of key sequences without
 * duplicates.
 */
#include "app/window_close_keys.h"

#include <QAction>
#include <QKeySequence>
#include <QWidget>

namespace kestrune {

void closeWithWindowKeys(QWidget &window)
{
    QList<QKeySequence> keys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence &key : QKeySequence::keyBindings(QKeySequence::Close)) {
        if (!keys.contains(key))
            keys.append(key);
    }
    auto *close = new QAction(&window);
    close->setShortcuts(keys);
    close->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(close, &QAction::triggered, &window, &QWidget::close);
    // The shortcuts work only once the action is added to a widget; being its parent is not
    // enough.
    window.addAction(close);
}

} // namespace kestrune
