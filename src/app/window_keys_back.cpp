#include "app/window_keys_back.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace kestrune {
namespace {

bool canTakeKeys(const QWidget *window)
{
    return window && window->isVisible() && !window->isMinimized();
}

// Watches one window, as its child: which window had the keys before it, and whether it goes with them.
class KeysBack final : public QObject {
public:
    explicit KeysBack(QWidget &window) : QObject(&window), m_window(window)
    {
        window.installEventFilter(this);
        // A window that stays open (Settings) may take the keys again later, from another window than the one
        // that had them when it was first shown.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
            if (old && now && now->window() == &m_window && old->window() != &m_window)
                m_before = old->window();
        });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != &m_window)
            return false;
        if (event->type() == QEvent::Show) {
            if (QWidget *active = QApplication::activeWindow(); active && active != &m_window)
                m_before = active;
        } else if (event->type() == QEvent::WindowDeactivate && m_window.isHidden()) {
            // Qt takes the keys from a window it hides before the window hears of its hiding; a window that
            // lost them earlier (to another window) is not hidden then.
            giveBack();
        }
        return false;
    }

private:
    void giveBack()
    {
        QPointer<QWidget> target = m_before;
        if (!canTakeKeys(target) && m_window.parentWidget())
            target = m_window.parentWidget()->window();
        if (!canTakeKeys(target))
            return;
        // Once the hiding is over; by then a window shown meanwhile (one that a button of this one opened)
        // may have the keys, and keeps them.
        QMetaObject::invokeMethod(
            target,
            [target] {
                if (canTakeKeys(target) && !QApplication::activeWindow())
                    target->activateWindow();
            },
            Qt::QueuedConnection);
    }

    QWidget &m_window;
    QPointer<QWidget> m_before;
};

} // namespace

void giveKeysBackOnClose(QWidget &window)
{
    new KeysBack(window);
}

} // namespace kestrune
