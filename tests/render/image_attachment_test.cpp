#include "render/image_attachment.h"

#include "../event_loop.h"
#include "../message_capture.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPainter>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage framed(QSize size, int frame, QColor frameColor)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(frameColor);
    QPainter painter(&image);
    painter.fillRect(QRect(QPoint(frame, frame), size - QSize(2 * frame, 2 * frame)), QColor(220, 200, 180));
    return image;
}

// A 4000 x 3000 photo, encoded once: JPEG decodes scaled down cheaply, as photos in transcripts do.
const QByteArray &largePhoto()
{
    static const QByteArray bytes = [] {
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        framed({4000, 3000}, 0, Qt::black).save(&buffer, "JPEG", 50);
        return encoded;
    }();
    return bytes;
}

TEST(ImageAttachment, DisplaySizeFitsTheBoxWithoutEnlarging)
{
    const struct {
        QSize pixels;
        QSize shown;
    } cases[] = {
        {{4000, 3000}, {147, 110}}, // s = 110 / 3000
        {{10, 10}, {16, 16}},
        {{100, 50}, {100, 50}},
        {{2400, 100}, {240, 16}}, // a thin strip keeps the minimum height
        {{0, 0}, {16, 16}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(imageDisplaySize(c.pixels), c.shown) << c.pixels.width() << "x" << c.pixels.height();
}

TEST(ImageAttachment, TrimsDarkAndTransparentFrames)
{
    // The frame goes, and one more line on each trimmed side.
    EXPECT_EQ(trimDarkMargins(framed({200, 100}, 10, Qt::black)).size(), QSize(178, 78));
    EXPECT_EQ(trimDarkMargins(framed({200, 100}, 10, Qt::transparent)).size(), QSize(178, 78));
    // A band wider than a quarter is trimmed up to the quarter only; a black image keeps its middle.
    EXPECT_EQ(trimDarkMargins(framed({200, 100}, 40, Qt::black)).size(), QSize(118, 49));
    QImage black(100, 100, QImage::Format_RGB32);
    black.fill(Qt::black);
    EXPECT_EQ(trimDarkMargins(black).size(), QSize(49, 49));
    // Nothing dark at the edges: unchanged, also when analysed at a reduced scale.
    const QImage bright = framed({1200, 900}, 0, Qt::black);
    EXPECT_EQ(trimDarkMargins(bright).size(), bright.size());
    // Analysed at a third of the size: the crop is scaled back, give or take the sampling.
    const QImage trimmed = trimDarkMargins(framed({1200, 900}, 30, Qt::black));
    EXPECT_NEAR(trimmed.width(), 1134, 4);
    EXPECT_NEAR(trimmed.height(), 834, 4);
    EXPECT_NE(trimmed.pixelColor(0, 0), QColor(Qt::black));
}

TEST(ImageAttachment, DecodeRefusesHugeHeadersAndGarbage)
{
    // A header that claims 100,000 x 100,000 pixels is refused before any pixel is read.
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(decodeImage(QByteArray("P6\n100000 100000\n255\n") + QByteArray(64, 'x'), 0));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(decodeImage(QByteArray("P6\n8000 7000\n255\n"), 0)); // 56 megapixels
    EXPECT_FALSE(decodeImage(QByteArray("not an image"), 0));
    EXPECT_FALSE(decodeImage(QByteArray(), 0));
    const auto scaled = decodeImage(largePhoto(), 294);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->size(), QSize(294, 221));
}

// PNG pictures are read by libpng's own simplified reader: every form Qt writes comes back as it went in.
TEST(ImageAttachment, DecodesEveryFormOfPng)
{
    QImage source(40, 30, QImage::Format_ARGB32);
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x)
            source.setPixelColor(x, y, QColor(x * 6, y * 8, 255 - x * 6, x < 5 ? 0 : 255 - y));
    }
    const QImage gray = source.convertToFormat(QImage::Format_Grayscale8);
    struct Case {
        const char *name;
        QImage image;
    };
    const Case cases[] = {
        {"ARGB", source},
        {"RGB", source.convertToFormat(QImage::Format_RGB32)},
        {"palette", source.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)},
        {"gray", gray},
        {"1 bit", source.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)},
        {"16 bits", source.convertToFormat(QImage::Format_RGBA64)},
        {"16-bit gray", gray.convertToFormat(QImage::Format_Grayscale16)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeImage(png(c.image), 0);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->size(), c.image.size());
        for (const QPoint at : {QPoint(0, 0), QPoint(7, 3), QPoint(39, 29), QPoint(20, 15)})
            EXPECT_EQ(decoded->pixel(at), c.image.pixel(at)) << at.x() << "," << at.y();
    }
    EXPECT_EQ(imagePixelSize(png(source)), QSize(40, 30));
    const auto scaled = decodeImage(png(source), 20);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->size(), QSize(20, 15));
    QImage huge(8000, 7000, QImage::Format_Mono);
    huge.fill(0);
    EXPECT_FALSE(decodeImage(png(huge), 0)) << "56 megapixels";
}

// A broken picture shows as an empty box (or as much of it as decodes). What the decoders say about it is
// for developers: it follows the program's logging rules and never reaches stderr by itself.
TEST(ImageAttachment, ABrokenPictureSaysNothingOnStderr)
{
    const QByteArray whole = png(framed({64, 48}, 4, Qt::black));
    const QByteArray truncated = whole.left(whole.size() - 20); // the header whole, the pixels cut
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    framed({64, 48}, 4, Qt::black).save(&buffer, "JPEG");
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "kestrune.images.info=true" : "the default rules");
        QLoggingCategory::setFilterRules(shown ? QStringLiteral("kestrune.images.info=true") : QString());
        testing::MessageCapture capture;
        EXPECT_EQ(imagePixelSize(truncated), QSize(64, 48));
        EXPECT_FALSE(decodeImage(truncated, 0));
        EXPECT_FALSE(imagePixelSize(whole.left(20)));
        (void)decodeImage(jpeg.left(jpeg.size() / 2), 0);
        EXPECT_EQ(capture.finish(), QByteArray());
        QStringList texts;
        for (const auto &message : capture.messages()) {
            EXPECT_EQ(message.category.toStdString(), "kestrune.images") << message.text.toStdString();
            EXPECT_EQ(message.type, QtInfoMsg);
            texts << message.text;
        }
        if (shown) {
            EXPECT_TRUE(texts.contains(QStringLiteral("PNG not decoded: read beyond end of data"))) << texts.join(u'\n').toStdString();
            EXPECT_TRUE(texts.join(u' ').contains(QStringLiteral("JPEG"))) << texts.join(u'\n').toStdString();
        } else {
            EXPECT_TRUE(texts.isEmpty()) << texts.join(u'\n').toStdString();
        }
    }
    QLoggingCategory::setFilterRules(QString());
}

TEST(ImageAttachment, TwoWaitersShareOneDecode)
{
    const auto attachment =
        std::make_shared<ImageAttachment>(ImageBlock{largePhoto(), QSize(4000, 3000)});
    EXPECT_EQ(attachment->displaySize(), QSizeF(147, 110));
    const int before = ImageAttachment::decodesStarted();
    std::vector<QSize> delivered;
    attachment->requestThumbnail([&](const QImage &image) { delivered.push_back(image.size()); }, 2);
    attachment->requestThumbnail([&](const QImage &image) { delivered.push_back(image.size()); }, 2);
    EXPECT_TRUE(delivered.empty()); // never on the caller's stack while decoding
    ASSERT_TRUE(testing::pumpUntil([&] { return delivered.size() == 2; }, 5000));
    EXPECT_EQ(ImageAttachment::decodesStarted() - before, 1);
    EXPECT_EQ(delivered[0], QSize(294, 221)); // 147 points at 2 pixels per point
    EXPECT_EQ(delivered[1], delivered[0]);
    // A later request is answered at once from the kept thumbnail.
    attachment->requestThumbnail([&](const QImage &image) { delivered.push_back(image.size()); }, 2);
    EXPECT_EQ(delivered.size(), 3u);
    EXPECT_EQ(ImageAttachment::decodesStarted() - before, 1);
}

TEST(ImageAttachment, FailedDecodeCallsNobodyAndRetries)
{
    const auto attachment = std::make_shared<ImageAttachment>(ImageBlock{QByteArray("garbage"), QSize(10, 10)});
    const int before = ImageAttachment::decodesStarted();
    bool called = false;
    attachment->requestThumbnail([&](const QImage &) { called = true; });
    ASSERT_TRUE(testing::pumpUntil([&] { return attachment->failed(); }, 5000));
    EXPECT_FALSE(called);
    EXPECT_FALSE(attachment->thumbnail());
    attachment->requestThumbnail([&](const QImage &) { called = true; });
    EXPECT_EQ(ImageAttachment::decodesStarted() - before, 2);
    // The placeholder box still draws.
    QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    attachment->draw(painter, QRectF(0, 0, 16, 16), TextPalette::light());
}

TEST(ImageAttachment, DroppedAttachmentIsNotKeptAlive)
{
    auto attachment =
        std::make_shared<ImageAttachment>(ImageBlock{png(framed({400, 300}, 0, Qt::black)), QSize(400, 300)});
    std::weak_ptr<ImageAttachment> weak = attachment;
    bool called = false;
    attachment->requestThumbnail([&](const QImage &) { called = true; });
    attachment.reset();
    EXPECT_TRUE(weak.expired());
    testing::pumpEvents(300);
    EXPECT_FALSE(called);
}

TEST(ImageAttachment, PreviewSizeFitsTheScreen)
{
    const QRectF screen(0, 0, 1280, 800);
    EXPECT_EQ(previewContentSize({20, 10}, 2, screen), QSize(160, 120));     // tiny: at least 160 x 120
    EXPECT_EQ(previewContentSize({1000, 600}, 2, screen), QSize(500, 300));  // fits: shown at point size
    EXPECT_EQ(previewContentSize({8000, 2000}, 2, screen), QSize(1152, 288)); // 90% of the width
}

} // namespace
} // namespace kestrune
