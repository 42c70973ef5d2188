#include "render/rendered_message.h"

#include <QBuffer>
#include <QImageIOHandler>
#include <QImageReader>

#include <algorithm>

namespace kestrune {

qsizetype TableBlock::columnCount() const
{
    qsizetype count = qsizetype(header.size());
    for (const auto &row : rows)
        count = std::max(count, qsizetype(row.size()));
    return count;
}

std::optional<ImageBlock> ImageBlock::fromSource(const ContentBlock::ImageSource *source)
{
    // The media type is not consulted: the bytes say what they are.
    if (!source || !source->data)
        return std::nullopt;
    return fromBase64(*source->data);
}

std::optional<ImageBlock> ImageBlock::fromBase64(const QString &data)
{
    if (data.isEmpty())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns characters beyond Latin-1 into '?', which the strict decoder rejects.
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(decoded.decoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return ImageBlock{decoded.decoded, size};
}

void RenderedMessage::keepHeightsOf(const RenderedMessage &original)
{
    heightCache = original.heightCache;
    collapsedHeightCache = original.collapsedHeightCache;
    foldProbeCache = original.foldProbeCache;
}

std::optional<qreal> RenderedMessage::cachedHeight(qreal width, bool collapsed) const
{
    if (const auto it = heightCache.constFind(width); it != heightCache.cend())
        return *it;
    if (collapsed) {
        if (const auto it = foldProbeCache.constFind(width); it != foldProbeCache.cend())
            return *it;
    }
    return std::nullopt;
}

} // namespace kestrune
