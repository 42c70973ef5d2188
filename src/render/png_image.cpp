#include "render/png_image.h"

#include <QSysInfo>

#include <png.h>

namespace kestrune::PngImage {
namespace {

// libpng's simplified reader over bytes in memory, begun on the header; frees what libpng holds when it goes.
class Reader {
public:
    explicit Reader(QByteArrayView bytes)
    {
        m_image.version = PNG_IMAGE_VERSION;
        m_begun = png_image_begin_read_from_memory(&m_image, bytes.data(), size_t(bytes.size())) != 0;
    }
    ~Reader() { png_image_free(&m_image); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    [[nodiscard]] bool begun() const { return m_begun; }
    [[nodiscard]] png_image &image() { return m_image; }
    [[nodiscard]] QString error() const { return QString::fromUtf8(m_image.message); }

private:
    png_image m_image{};
    bool m_begun = false;
};

} // namespace

bool isPng(QByteArrayView bytes)
{
    return bytes.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) == 0;
}

Result<QSize, QString> size(QByteArrayView bytes)
{
    Reader reader(bytes);
    if (!reader.begun())
        return Failure{reader.error()};
    return QSize(int(reader.image().width), int(reader.image().height));
}

Result<QImage, QString> read(QByteArrayView bytes, qint64 maxPixels)
{
    Reader reader(bytes);
    if (!reader.begun())
        return Failure{reader.error()};
    png_image &image = reader.image();
    if (qint64(image.width) * image.height > maxPixels)
        return Failure{QStringLiteral("%1 x %2 pixels are too many").arg(image.width).arg(image.height)};
    // QImage::Format_ARGB32 is one 32-bit word per pixel, alpha in the high byte, whatever the byte order.
    image.format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    // 16-bit samples without a word on their gamma are sRGB, as Qt and browsers show them, not linear light.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    QImage decoded(int(image.width), int(image.height), QImage::Format_ARGB32);
    if (decoded.isNull())
        return Failure{QStringLiteral("no memory for %1 x %2 pixels").arg(image.width).arg(image.height)};
    // The stride counts components, which are bytes in this format.
    if (!png_image_finish_read(&image, nullptr, decoded.bits(), png_int_32(decoded.bytesPerLine()), nullptr))
        return Failure{reader.error()};
    return decoded;
}

} // namespace kestrune::PngImage
