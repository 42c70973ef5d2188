/*
 * Builds the two-entry menu afresh at each call and runs it modally, so the chosen callback
 * finishes before exec returns.
 */
#include "app/read_only_text_menu.h"

#include <QMenu>

namespace kestrune {

void ReadOnlyTextMenu::fill(QMenu &menu) const
{
    menu.addAction(QStringLiteral("Copy"), copy)->setEnabled(hasSelection);
    menu.addAction(QStringLiteral("Select All"), selectAll);
}

void ReadOnlyTextMenu::exec(QWidget *owner, QPoint globalPosition) const
{
    QMenu menu(owner);
    fill(menu);
    menu.exec(globalPosition);
}

} // namespace kestrune
