#include "app/image_preview_window.h"

#include "../event_loop.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

QByteArray png(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 180, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Shows the image and waits for its decode.
bool showAndWait(const QByteArray &data, QSize pixelSize)
{
    ImagePreviewWindow::show(data, pixelSize, nullptr);
    return testing::pumpUntil([] { return !ImagePreviewWindow::shared().isDecoding(); })
        && ImagePreviewWindow::shared().isVisible();
}

TEST(ImagePreviewWindow, EscapeAndSpaceCloseTheSharedWindow)
{
    for (const int key : {Qt::Key_Escape, Qt::Key_Space}) {
        ASSERT_TRUE(showAndWait(png({300, 200}), {300, 200}));
        ImagePreviewWindow &window = ImagePreviewWindow::shared();
        QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(&window, &other);
        EXPECT_TRUE(window.isVisible());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &press);
        EXPECT_FALSE(window.isVisible()) << key;
    }
}

TEST(ImagePreviewWindow, ReusesOneWindowAndKeepsTheAspectRatio)
{
    ASSERT_TRUE(showAndWait(png({10, 10}), {10, 10}));
    ImagePreviewWindow *first = &ImagePreviewWindow::shared();
    EXPECT_GE(first->width(), 160); // a tiny image still gets a usable window
    EXPECT_GE(first->height(), 120);
    ASSERT_TRUE(showAndWait(png({400, 200}), {400, 200}));
    EXPECT_EQ(&ImagePreviewWindow::shared(), first);
    first->resize(600, 100);
    EXPECT_EQ(first->size(), QSize(600, 300));
    first->showMinimized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(showAndWait(png({400, 200}), {400, 200}));
    EXPECT_FALSE(first->isMinimized()) << "another image brings a minimised window back";
    first->close();
    EXPECT_FALSE(showAndWait(QByteArray("not an image"), {10, 10}));
}

// The decode runs on the image queue: the request returns at once, and the window shows the image when it
// is ready; of two requests in a row only the newer one is shown.
TEST(ImagePreviewWindow, DecodesOffTheMainThreadAndShowsTheNewestRequest)
{
    ImagePreviewWindow &window = ImagePreviewWindow::shared();
    window.close();
    const QByteArray large = png({4000, 3000});
    ImagePreviewWindow::show(large, {4000, 3000}, nullptr);
    EXPECT_TRUE(window.isDecoding());
    EXPECT_FALSE(window.isVisible()) << "nothing is shown before the decode ends";
    ImagePreviewWindow::show(png({300, 100}), {300, 100}, nullptr);
    ASSERT_TRUE(testing::pumpUntil([&] { return !window.isDecoding(); }, 20000));
    testing::pumpEvents(50); // the older decode's result, if it came last, is dropped
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.image().size(), QSize(300, 100));
    window.close();
}
} // namespace
} // namespace kestrune
