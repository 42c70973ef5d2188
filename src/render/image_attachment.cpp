#include "render/image_attachment.h"

#include <QPainter>

#include <cmath>

namespace kestrune {

ImageAttachment::ImageAttachment(ImageBlock image)
    : m_image(std::move(image)), m_displaySize(displaySize(m_image.pixelSize))
{
}

QSizeF ImageAttachment::displaySize(QSize pixelSize)
{
    if (pixelSize.width() <= 0 || pixelSize.height() <= 0)
        return {16, 16};
    const double scale = std::min({240.0 / pixelSize.width(), 110.0 / pixelSize.height(), 1.0});
    // std::round rounds halves away from zero.
    return {std::max(std::round(pixelSize.width() * scale), 16.0), std::max(std::round(pixelSize.height() * scale), 16.0)};
}

QSizeF ImageAttachment::size(qreal) const
{
    return m_displaySize;
}

void ImageAttachment::draw(QPainter &painter, const QRectF &rect, const TextPalette &) const
{
    QImage thumbnail;
    {
        std::lock_guard lock(m_mutex);
        if (!m_thumbnail) {
            QImage decoded = QImage::fromData(m_image.data);
            const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
            if (!decoded.isNull())
                decoded = decoded.scaled((m_displaySize * ratio).toSize(), Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation);
            m_thumbnail = std::move(decoded);
        }
        thumbnail = *m_thumbnail;
    }
    if (!thumbnail.isNull())
        painter.drawImage(rect, thumbnail);
}

QString ImageAttachment::sourceText() const
{
    return QStringLiteral("[Image]");
}

} // namespace kestrune
