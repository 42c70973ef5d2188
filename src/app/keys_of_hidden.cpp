/*
 * Moves keyboard focus out of a widget before it is hidden, going by the focus widget its window
 * remembers.
 */
#include "app/keys_of_hidden.h"

#include <QWidget>

namespace kestrune {

bool holdsWindowKeys(const QWidget &widget)
{
    const QWidget *focused = widget.window()->focusWidget();
    // isAncestorOf is false for the widget itself, hence the separate comparison.
    return focused && (focused == &widget || widget.isAncestorOf(focused));
}

void hideGivingKeysTo(QWidget &widget, QWidget &taker)
{
    if (holdsWindowKeys(widget))
        taker.setFocus(Qt::OtherFocusReason);
    widget.hide();
}

} // namespace kestrune
