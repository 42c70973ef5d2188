#pragma once

#include <QString>

namespace kestrune {

// Renders the Markdown file as one message at width points, at 2x, into a PNG; 0 on success.
int messageShot(const QString &markdownPath, int width, bool dark, const QString &out);

} // namespace kestrune
