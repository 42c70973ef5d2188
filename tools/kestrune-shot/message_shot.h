#pragma once

#include <QString>
#include <QtGlobal>

namespace kestrune {

// Renders the Markdown file as one message at width points, scale pixels a point, into a PNG; 0 on success.
int messageShot(const QString &markdownPath, int width, qreal scale, bool dark, const QString &out);

} // namespace kestrune
