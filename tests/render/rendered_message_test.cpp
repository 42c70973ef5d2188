/*
 * Checks that images decode from base64 or are refused, that a table counts its columns, and that
 * a message answers its height for a width from two caches. The image test encodes its own PNG in
 * memory, so it needs no image file.
 */
#include "render/rendered_message.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

QString pngBase64(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(buffer.data().toBase64());
}

TEST(ImageBlock, DecodesStrictBase64OfARealImage)
{
    const QString png = pngBase64(QSize(7, 3));
    const auto image = ImageBlock::fromBase64(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelSize, QSize(7, 3));
    EXPECT_FALSE(image->data.isEmpty());

    // A line feed inside otherwise valid base64 is refused, and so is well-formed base64 whose
    // bytes are no image.
    EXPECT_FALSE(ImageBlock::fromBase64(png.left(20) + u'\n' + png.mid(20)));
    EXPECT_FALSE(ImageBlock::fromBase64(QStringLiteral("not an image")));
    EXPECT_FALSE(ImageBlock::fromBase64(QString::fromLatin1(QByteArray("plain text").toBase64())));
    EXPECT_FALSE(ImageBlock::fromBase64(QString()));
    EXPECT_FALSE(ImageBlock::fromSource(nullptr));
    ContentBlock::ImageSource source;
    EXPECT_FALSE(ImageBlock::fromSource(&source));
    source.data = png;
    EXPECT_TRUE(ImageBlock::fromSource(&source));
}

TEST(TableBlock, ColumnCountIsTheWidestRow)
{
    TableBlock table;
    table.header = {AttributedText(QStringLiteral("a")), AttributedText(QStringLiteral("b"))};
    // The header has two cells and the rows one and three, so the widest is a body row.
    table.rows = {{AttributedText(QStringLiteral("1"))}, {{}, {}, AttributedText(QStringLiteral("3"))}};
    EXPECT_EQ(table.columnCount(), 3);
}

TEST(RenderedMessage, CachedHeightAnswersFromTheFoldProbeOnlyWhenCollapsed)
{
    RenderedMessage message({}, AttributedText(QStringLiteral("x")), 10);
    message.foldProbeCache.insert(300, 420);
    // The probe's 420 counts only when collapsed; once heightCache holds 900 for that width, it
    // wins. A width of 300.5 finds neither.
    EXPECT_EQ(message.cachedHeight(300, false), std::nullopt);
    EXPECT_EQ(message.cachedHeight(300, true), 420);
    message.heightCache.insert(300, 900);
    EXPECT_EQ(message.cachedHeight(300, true), 900);
    EXPECT_EQ(message.cachedHeight(300.5, true), std::nullopt);

    RenderedMessage highlighted({}, AttributedText(QStringLiteral("y")), 12);
    // The 900 carries over, the text does not.
    highlighted.keepHeightsOf(message);
    EXPECT_EQ(highlighted.cachedHeight(300, false), 900);
    EXPECT_EQ(highlighted.attributed().string(), QStringLiteral("y"));
}

} // namespace
} // namespace kestrune
