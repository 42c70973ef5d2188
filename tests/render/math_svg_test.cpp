#include "render/math_svg.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The share of inked pixels in a rectangle of the image.
double inked(const QImage &image, QRect rect)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += qAlpha(image.pixel(x, y)) > 128;
    }
    return double(count) / (rect.width() * rect.height());
}

QImage drawn(const MathSvg &svg, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    EXPECT_TRUE(svg.draw(painter, QRectF(QPointF(0, 0), size)));
    return image;
}

// A nested <svg> is drawn where it sits, its view box fitted into its viewport and its contents clipped to
// it; what follows it is drawn too, and it inherits the fill of the groups around it.
TEST(MathSvg, DrawsNestedDocumentsInTheirViewports)
{
    const auto svg = MathSvg::parse(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 -100 400 100\"><g fill=\"#000\" transform=\"scale(1,-1)\">"
        "<rect x=\"0\" y=\"0\" width=\"100\" height=\"100\"/>"
        "<g transform=\"translate(100,0)\"><svg x=\"0\" y=\"0\" width=\"100\" height=\"50\" viewBox=\"0 0 10 5\">"
        "<rect x=\"0\" y=\"0\" width=\"1000\" height=\"1000\"/></svg></g>"
        "<rect x=\"300\" y=\"0\" width=\"100\" height=\"100\"/></g></svg>");
    ASSERT_TRUE(svg);
    EXPECT_EQ(svg->viewBox(), QRectF(0, -100, 400, 100));
    EXPECT_TRUE(svg->hasOwnViewBox());
    const QImage image = drawn(*svg, QSize(400, 100));
    EXPECT_GT(inked(image, QRect(10, 10, 80, 80)), 0.99);   // before the nested document
    EXPECT_GT(inked(image, QRect(110, 55, 80, 40)), 0.99);  // the nested one, flipped into the lower half
    EXPECT_LT(inked(image, QRect(110, 5, 80, 40)), 0.01);   // its overflow is clipped
    EXPECT_LT(inked(image, QRect(210, 10, 80, 80)), 0.01);
    EXPECT_GT(inked(image, QRect(310, 10, 80, 80)), 0.99);  // after it
}

TEST(MathSvg, SizesAndRejects)
{
    // MathJax's full-width equations (a tag) have no view box: their size comes from the minimum width and
    // the height, in ex.
    const auto wide = MathSvg::parse("<svg style=\"vertical-align: -0.5ex; min-width: 10ex;\" width=\"100%\" "
                                     "height=\"2ex\"><g/></svg>");
    ASSERT_TRUE(wide);
    EXPECT_FALSE(wide->hasOwnViewBox());
    EXPECT_EQ(wide->viewBox(), QRectF(0, 0, 10 * MathSvg::kExPixels, 2 * MathSvg::kExPixels));
    EXPECT_EQ(wide->depthInEx(), 0.5);

    const char *const bad[] = {
        "",
        "<svg viewBox=\"0 0 1 1\"><g></svg>",
        "<g/>",
        "<svg width=\"100%\"><g/></svg>",
        "<svg viewBox=\"0 0 0 1\"/>",
        "<svg viewBox=\"0 0 1 1\"><svg width=\"1\" height=\"1\"/></svg>",
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(MathSvg::parse(text));
    }
}

} // namespace
} // namespace kestrune
