#include "render/image_attachment.h"

#include "base/background_work.h"
#include "base/library_messages.h"
#include "base/main_thread.h"
#include "base/pool_task.h"
#include "base/process_pool.h"
#include "render/png_image.h"
#include "render/text_color.h"

#include <QBuffer>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kestrune {

namespace {

constexpr qreal kMaxDisplayWidth = 240;
constexpr qreal kMaxDisplayHeight = 110;
constexpr int kMinDisplaySide = 16;
constexpr int kAnalysisSide = 400;
constexpr int kDarkLimit = 31;
constexpr qreal kThumbnailCornerRadius = 8;

std::atomic<int> startedDecodes{0};

// Off unless asked for: a picture that does not decode shows as an empty box, which says so already.
Q_LOGGING_CATEGORY(imageLog, "kestrune.images", QtWarningMsg)

// The size that fits size into maxPixelSize on its longer side; none when it fits already or there is no limit.
std::optional<QSize> scaledDownSize(QSize size, int maxPixelSize)
{
    const int longSide = std::max(size.width(), size.height());
    if (maxPixelSize <= 0 || longSide <= maxPixelSize)
        return std::nullopt;
    const qreal scale = qreal(maxPixelSize) / longSide;
    return QSize(std::max(1, int(std::round(size.width() * scale))), std::max(1, int(std::round(size.height() * scale))));
}

// Qt's decoders over bytes in memory, with what they say routed under the program's logging rules for as long
// as it lives.
struct ImageReader {
    explicit ImageReader(const QByteArray &data) : bytes(data), buffer(&bytes)
    {
        buffer.open(QIODevice::ReadOnly); // a buffer over bytes in memory always opens for reading
    }
    QByteArray bytes; // shares data: the buffer only reads
    QBuffer buffer;
    const LibraryMessageScope messages{imageLog()};
    QImageReader reader{&buffer};
};

// One image at a time, so that a chat full of screenshots cannot take every core.
QThreadPool &thumbnailQueue()
{
    static QThreadPool &pool = makeProcessPool(QStringLiteral("kestrune.thumbnails"), 1, QThread::HighPriority);
    return pool;
}

bool rowHasBright(const QImage &image, int y)
{
    const auto *pixel = reinterpret_cast<const uchar *>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x, pixel += 4) {
        if (std::max({pixel[0], pixel[1], pixel[2]}) > kDarkLimit)
            return true;
    }
    return false;
}

bool columnHasBright(const QImage &image, int x)
{
    for (int y = 0; y < image.height(); ++y) {
        const uchar *pixel = image.constScanLine(y) + 4 * x;
        if (std::max({pixel[0], pixel[1], pixel[2]}) > kDarkLimit)
            return true;
    }
    return false;
}

// The first index from `from` towards `to` (exclusive) for which bright holds, else `to`.
template <typename Bright>
int firstBright(int from, int to, Bright bright)
{
    const int step = from <= to ? 1 : -1;
    for (int i = from; i != to; i += step) {
        if (bright(i))
            return i;
    }
    return to;
}

} // namespace

QSize imageDisplaySize(QSize pixelSize)
{
    if (pixelSize.width() <= 0 || pixelSize.height() <= 0)
        return {kMinDisplaySide, kMinDisplaySide};
    const qreal scale = std::min({kMaxDisplayWidth / pixelSize.width(), kMaxDisplayHeight / pixelSize.height(), 1.0});
    return {std::max(int(std::round(pixelSize.width() * scale)), kMinDisplaySide),
            std::max(int(std::round(pixelSize.height() * scale)), kMinDisplaySide)};
}

std::optional<QSize> imagePixelSize(const QByteArray &data)
{
    if (PngImage::isPng(data)) {
        const auto size = PngImage::size(data);
        if (!size) {
            qCInfo(imageLog).noquote() << "PNG header unreadable:" << size.error();
            return std::nullopt;
        }
        return *size;
    }
    ImageReader source(data);
    QImageReader &reader = source.reader;
    QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return size;
}

std::optional<QImage> decodeImage(const QByteArray &data, int maxPixelSize)
{
    if (PngImage::isPng(data)) {
        auto image = PngImage::read(data, kMaxDecodedPixels);
        if (!image) {
            qCInfo(imageLog).noquote() << "PNG not decoded:" << image.error();
            return std::nullopt;
        }
        if (const auto scaled = scaledDownSize(image->size(), maxPixelSize))
            return image->scaled(*scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return std::move(*image);
    }
    ImageReader source(data);
    QImageReader &reader = source.reader;
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.width() <= 0 || size.height() <= 0 || qint64(size.width()) * size.height() > kMaxDecodedPixels)
        return std::nullopt;
    if (const auto scaled = scaledDownSize(size, maxPixelSize))
        reader.setScaledSize(*scaled);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

QImage trimDarkMargins(const QImage &image)
{
    const int fullWidth = image.width();
    const int fullHeight = image.height();
    if (fullWidth <= 0 || fullHeight <= 0)
        return image;
    const qreal k = std::min(qreal(kAnalysisSide) / std::max(fullWidth, fullHeight), 1.0);
    const int w = std::max(1, int(fullWidth * k));
    const int h = std::max(1, int(fullHeight * k));
    // Premultiplied, so fully transparent pixels read as black and count as dark.
    const QImage analysis = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const auto row = [&](int y) { return rowHasBright(analysis, y); };
    const auto column = [&](int x) { return columnHasBright(analysis, x); };
    const int top = h >= 4 ? firstBright(0, h / 4, row) : 0;
    const int bottom = h - 1 > 3 * h / 4 ? firstBright(h - 1, 3 * h / 4, row) : h - 1;
    const int left = w >= 4 ? firstBright(0, w / 4, column) : 0;
    const int right = w - 1 > 3 * w / 4 ? firstBright(w - 1, 3 * w / 4, column) : w - 1;
    if (top == 0 && left == 0 && bottom == h - 1 && right == w - 1)
        return image;
    // A trimmed side also loses its first bright line, which is often the frame's antialiased edge.
    const qreal x = left > 0 ? left + 1 : 0;
    const qreal y = top > 0 ? top + 1 : 0;
    const qreal width = right - left + (left == 0 ? 1 : 0) - (right < w - 1 ? 1 : 0);
    const qreal height = bottom - top + (top == 0 ? 1 : 0) - (bottom < h - 1 ? 1 : 0);
    const QRect crop = QRectF(x / k, y / k, width / k, height / k).toAlignedRect() & image.rect();
    if (crop.isEmpty())
        return image;
    return image.copy(crop);
}

void decodeImageInBackground(QByteArray data, int maxPixelSize, QObject *context,
                             std::function<void(std::optional<QImage>)> done)
{
    // The guard is made here and only read on the main thread, where the context lives and dies.
    startTask(thumbnailQueue(), [data = std::move(data), maxPixelSize, guard = QPointer<QObject>(context),
                                 done = std::move(done)]() mutable {
        if (quitRequested())
            return;
        std::optional<QImage> image = decodeImage(data, maxPixelSize);
        if (image)
            image = trimDarkMargins(*image);
        runOnMainThread([guard = std::move(guard), done = std::move(done), image = std::move(image)]() mutable {
            if (guard)
                done(std::move(image));
        });
    });
}

QSize previewContentSize(QSize pixelSize, qreal screenScale, const QRectF &visibleFrame)
{
    const qreal f = screenScale > 0 ? screenScale : 2;
    const qreal width = std::max(pixelSize.width(), 1) / f;
    const qreal height = std::max(pixelSize.height(), 1) / f;
    const qreal zoom = std::min({0.9 * visibleFrame.width() / width, 0.9 * visibleFrame.height() / height, 1.0});
    return {std::max(int(std::round(zoom * width)), 160), std::max(int(std::round(zoom * height)), 120)};
}

ImageAttachment::ImageAttachment(ImageBlock picture)
    : m_picture(std::move(picture)), m_size(imageDisplaySize(m_picture.pixelSize))
{
}

int ImageAttachment::decodesStarted()
{
    return startedDecodes.load();
}

void ImageAttachment::requestThumbnail(ThumbnailCallback callback, qreal screenScale) const
{
    if (m_thumbnail) {
        callback(*m_thumbnail);
        return;
    }
    m_waiting.push_back(std::move(callback));
    if (m_waiting.size() > 1)
        return; // the first request's decode serves this one too
    const int maxPixelSize = int(std::max(m_size.width(), m_size.height()) * (screenScale > 0 ? screenScale : 2));
    ++startedDecodes;
    std::weak_ptr<const ImageAttachment> weak = weak_from_this();
    decodeImageInBackground(m_picture.data, maxPixelSize, QCoreApplication::instance(),
                            [weak](std::optional<QImage> image) {
                                const auto attachment = weak.lock();
                                if (!attachment)
                                    return;
                                std::vector<ThumbnailCallback> waiting = std::exchange(attachment->m_waiting, {});
                                attachment->m_failed = !image;
                                if (!image)
                                    return;
                                attachment->m_thumbnail = *image;
                                for (const auto &call : waiting)
                                    call(*image);
                            });
}

QSizeF ImageAttachment::size(qreal) const
{
    return QSizeF(m_size);
}

void ImageAttachment::draw(QPainter &painter, const QRectF &rect, const TextPalette &palette) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), kThumbnailCornerRadius, kThumbnailCornerRadius);
    QColor tint = palette.color(ColorRole::Label);
    tint.setAlphaF(0.06f);
    painter.fillPath(box, tint);
    if (m_thumbnail && !m_thumbnail->isNull()) {
        // Fill the box keeping the proportions; what overflows is cut.
        const QSizeF image = m_thumbnail->size();
        const qreal scale = std::max(rect.width() / image.width(), rect.height() / image.height());
        const QSizeF drawn = image * scale;
        const QRectF target(rect.center().x() - drawn.width() / 2, rect.center().y() - drawn.height() / 2,
                            drawn.width(), drawn.height());
        painter.setClipPath(box);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, *m_thumbnail);
        painter.setClipping(false);
    }
    painter.setPen(QPen(palette.color(ColorRole::Separator), 1));
    painter.drawPath(box);
    painter.restore();
}

} // namespace kestrune
