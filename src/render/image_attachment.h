#pragma once

#include "render/attributed_text.h"
#include "render/rendered_message.h"

#include <QImage>
#include <QSizeF>

#include <mutex>
#include <optional>

namespace kestrune {

// One image of a message's image row, shown at a fixed display size (at most 240 x 110 points, at least 16
// each way, never enlarged). The picture is decoded on first draw and kept. Thread: any (the decoded
// picture is locked).
class ImageAttachment final : public TextAttachment {
public:
    explicit ImageAttachment(ImageBlock image);

    [[nodiscard]] const ImageBlock &image() const { return m_image; }
    [[nodiscard]] QSizeF displaySize() const { return m_displaySize; }
    // The display size of an image of this pixel size.
    [[nodiscard]] static QSizeF displaySize(QSize pixelSize);

    [[nodiscard]] QSizeF size(qreal lineWidth) const override;
    void draw(QPainter &painter, const QRectF &rect, const TextPalette &palette) const override;
    // "[Image]": what copying and find see.
    [[nodiscard]] QString sourceText() const override;

private:
    ImageBlock m_image;
    QSizeF m_displaySize;
    mutable std::mutex m_mutex;
    mutable std::optional<QImage> m_thumbnail; // an empty image when decoding failed
};

} // namespace kestrune
