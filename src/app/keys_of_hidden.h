#pragma once

class QWidget;

namespace kestrune {

// Whether the keys of widget's window are in widget or in a widget inside it: those the window has now, or
// those it gives back to its focus widget when it is active again. Thread: main only.
[[nodiscard]] bool holdsWindowKeys(const QWidget &widget);

// Hides widget, giving the keys it holds to taker first: Qt hands the keys of a widget it hides to the next
// control of the window in the keyboard's order (the sidebar's filter field, the title row's buttons), whatever
// the user was reading. Keys elsewhere stay where they are. Thread: main only.
void hideGivingKeysTo(QWidget &widget, QWidget &taker);

} // namespace kestrune
