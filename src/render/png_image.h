#pragma once

#include "base/result.h"

#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

namespace kestrune::PngImage {

// PNG pictures read with libpng's simplified reader, which reports a broken file as a value. Qt's PNG reader
// leaves libpng's default error handler in place, and that prints the reason for every broken picture on
// stderr, beyond the reach of any logging rule. Thread: any.

// Whether the bytes start with the PNG signature.
[[nodiscard]] bool isPng(QByteArrayView bytes);

// The pixel size in the header, or libpng's reason why it does not read.
[[nodiscard]] Result<QSize, QString> size(QByteArrayView bytes);

// The picture as QImage::Format_ARGB32, or libpng's reason why it does not read. One of more than maxPixels
// pixels is refused from its header, before any memory is taken for it.
[[nodiscard]] Result<QImage, QString> read(QByteArrayView bytes, qint64 maxPixels);

} // namespace kestrune::PngImage
