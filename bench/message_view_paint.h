#pragma once

#include "app/message_text_view.h"
#include "render/attributed_text.h"

#include <QImage>
#include <QPoint>
#include <QRegion>

namespace kestrune {

// What a chat row does with a message shown for the first time: a text view filled with it, laid out at the
// viewport's width and its first screen painted. Returns the height, so that no step is optimised away.
inline qreal layOutAndPaint(const AttributedText &text, QImage &viewport)
{
    MessageTextView view;
    view.setText(text);
    const qreal height = view.height(viewport.width());
    view.resize(viewport.width(), int(height));
    view.render(&viewport, QPoint(), QRegion(viewport.rect()));
    return height;
}

} // namespace kestrune
