/*
 * Turns Base64 image data into image blocks and answers questions about a finished rendering: how
 * high it is at a width and roughly how much memory it holds. An image passes a strict decode and
 * then a check of its header, and a failure at either step gives nothing instead of a block.
 * Heights are looked up by exact layout width and can be carried over to the rendering that takes
 * this one's place.
 */
#include "render/rendered_message.h"

#include "render/image_attachment.h"

#include <algorithm>

namespace kestrune {

namespace {

// A decoded thumbnail: four bytes a pixel at twice the display size.
constexpr qsizetype kThumbnailBytesPerPoint = 4 * 2 * 2;

} // namespace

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
    const auto size = imagePixelSize(decoded.decoded);
    if (!size)
        return std::nullopt;
    return ImageBlock{decoded.decoded, *size};
}

// The three caches are replaced, not merged: heights already measured for this rendering are lost.
void RenderedMessage::keepHeightsOf(const RenderedMessage &original)
{
    heightCache = original.heightCache;
    collapsedHeightCache = original.collapsedHeightCache;
    foldProbeCache = original.foldProbeCache;
}

// A full height wins even when collapsed. The probe's value stands in only for a collapsed
// message, because the probe stops early and shows no more than that the text is higher than 400
// points.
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

qsizetype RenderedMessage::approximateBytes() const
{
    qsizetype bytes = qsizetype(sizeof(RenderedMessage)) + m_attributed.approximateBytes();
    for (const MessageBlock &block : m_blocks) {
        bytes += qsizetype(sizeof(MessageBlock));
        if (const auto *text = block.asText()) {
            bytes += text->text.approximateBytes();
        } else if (const auto *code = block.asCode()) {
            bytes += code->source.capacity() * qsizetype(sizeof(QChar));
        } else if (const auto *table = block.asTable()) {
            bytes += table->table.markdownSource.capacity() * qsizetype(sizeof(QChar));
            for (const AttributedText &cell : table->table.header)
                bytes += cell.approximateBytes();
            for (const auto &row : table->table.rows) {
                for (const AttributedText &cell : row)
                    bytes += cell.approximateBytes();
            }
        } else if (const auto *images = block.asImages()) {
            for (const ImageBlock &image : images->images) {
                const QSize shown = imageDisplaySize(image.pixelSize);
                // The thumbnail counts whether or not it has been decoded: one shown at 100 by 50
                // adds 5,000 * 16 = 80,000 bytes to those of the file.
                bytes += image.data.capacity() + qsizetype(shown.width()) * shown.height() * kThumbnailBytesPerPoint;
            }
        }
    }
    return bytes;
}

} // namespace kestrune
