#pragma once

#include "model/provider_type.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace kestrune {

// The icons views ask for by the symbol names the rest of the program uses ("gearshape", "terminal"),
// drawn from the bundled open icon set in any colour. Thread: main only (pixmaps are cached per process).
namespace Symbols {

// The icon-set name that stands for a symbol; empty when the symbol has none.
[[nodiscard]] QString iconSetName(const QString &symbol);
// The symbol drawn in colour at size × size logical pixels for the device pixel ratio; a null pixmap
// when the symbol has no icon.
[[nodiscard]] QPixmap pixmap(const QString &symbol, const QColor &color, int size, qreal devicePixelRatio = 1);
// An icon with a normal and a disabled state in the given colours.
[[nodiscard]] QIcon icon(const QString &symbol, const QColor &color, int size);

} // namespace Symbols

// Our own mark for an agent kind: its short letters on its colour, size × size logical pixels. Made once
// per kind, size and ratio.
[[nodiscard]] QPixmap agentIcon(Agent::ProviderType type, int size = 16, qreal devicePixelRatio = 1);
// The letters and colour of that mark.
[[nodiscard]] QString agentMark(Agent::ProviderType type);
[[nodiscard]] QColor agentColor(Agent::ProviderType type);

// The application's own icon.
[[nodiscard]] QIcon applicationIcon();

} // namespace kestrune
