#pragma once

#include "render/attributed_text.h"
#include "render/rendered_message.h"

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

// Images come from transcripts, so their headers are outside input: nothing larger than this many pixels is
// ever decoded, whatever the size asked for.
inline constexpr qint64 kMaxDecodedPixels = 50'000'000;

// The box an image of pixelSize takes in the text, in points: at most 240 wide and 110 high, never
// enlarged, never smaller than 16 x 16.
[[nodiscard]] QSize imageDisplaySize(QSize pixelSize);

// The pixel size of image bytes with their orientation applied, read from the header only; nothing when it
// does not read. Thread: any.
[[nodiscard]] std::optional<QSize> imagePixelSize(const QByteArray &data);

// Decodes image bytes with their orientation applied, scaled down so that the longer side has at most
// maxPixelSize pixels (0: full size). Nothing when the bytes do not decode or the image has more than
// kMaxDecodedPixels; the size check reads only the header. Thread: any.
//
// What the decoders say about broken bytes goes to the category "kestrune.images" as information, shown
// only when QT_LOGGING_RULES turn it on; it never reaches stderr on its own (see LibraryMessageScope).
[[nodiscard]] std::optional<QImage> decodeImage(const QByteArray &data, int maxPixelSize);

// decodeImage and trimDarkMargins on the image queue (one image at a time, shared with the thumbnails); done
// gets the result on the main thread, unless context is gone by then. Thread: main only.
void decodeImageInBackground(QByteArray data, int maxPixelSize, QObject *context,
                             std::function<void(std::optional<QImage>)> done);

// Removes dark or transparent margins (screenshot frames): at most a quarter of each dimension per side,
// plus the first bright row or column of a trimmed side. Works on a copy of at most 400 pixels on its long
// side. Thread: any.
[[nodiscard]] QImage trimDarkMargins(const QImage &image);

// The content size of the preview of an image of pixelSize (already trimmed) on a screen with this scale
// and visible frame: at most 90% of the frame, never enlarged, at least 160 x 120.
[[nodiscard]] QSize previewContentSize(QSize pixelSize, qreal screenScale, const QRectF &visibleFrame);

// One image in message text, shown as a thumbnail. The thumbnail is decoded once, off the main thread on
// one shared serial queue, and kept as long as the attachment; views that ask while it decodes wait for
// the same decode. Made on any thread; requestThumbnail and thumbnail() on the main thread only.
class ImageAttachment final : public TextAttachment, public std::enable_shared_from_this<ImageAttachment> {
public:
    using ThumbnailCallback = std::function<void(const QImage &)>;

    explicit ImageAttachment(ImageBlock picture);

    [[nodiscard]] const ImageBlock &image() const { return m_picture; }
    [[nodiscard]] QSizeF displaySize() const { return QSizeF(m_size); }
    // The display size of an image of this pixel size.
    [[nodiscard]] static QSizeF displaySize(QSize pixelSize) { return QSizeF(imageDisplaySize(pixelSize)); }
    [[nodiscard]] const std::optional<QImage> &thumbnail() const { return m_thumbnail; }
    // Whether decoding was tried and failed (the box then stays empty).
    [[nodiscard]] bool failed() const { return m_failed; }

    // Calls back on the main thread with the thumbnail, now or when decoded; a failed decode calls nobody
    // and the next request tries again. screenScale: device pixels per point. The attachment must be owned
    // by a shared_ptr.
    void requestThumbnail(ThumbnailCallback callback, qreal screenScale = 2) const;
    // How many thumbnail decodes have been started in this process.
    [[nodiscard]] static int decodesStarted();

    [[nodiscard]] QSizeF size(qreal lineWidth) const override;
    // The thumbnail filling a rounded box (overflow cut), or the empty tinted box while there is none.
    void draw(QPainter &painter, const QRectF &rect, const TextPalette &palette) const override;
    [[nodiscard]] QString sourceText() const override { return QStringLiteral("[Image]"); }

private:
    ImageBlock m_picture;
    QSize m_size;
    // Main thread only.
    mutable std::optional<QImage> m_thumbnail;
    mutable std::vector<ThumbnailCallback> m_waiting;
    mutable bool m_failed = false;
};

} // namespace kestrune
