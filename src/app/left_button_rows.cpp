#include "app/left_button_rows.h"

#include <QAbstractItemView>
#include <QMouseEvent>

namespace kestrune {
namespace {

class LeftButtonOnly final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton) {
                event->ignore(); // not the list's: it goes on to the widgets around it
                return true;
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void chooseRowsWithLeftButtonOnly(QAbstractItemView &view)
{
    // Item views take their mouse events through the viewport.
    view.viewport()->installEventFilter(new LeftButtonOnly(&view));
}

} // namespace kestrune
