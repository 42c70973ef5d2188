#include "app/image_preview_window.h"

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

TEST(ImagePreviewWindow, EscapeAndSpaceCloseTheSharedWindow)
{
    for (const int key : {Qt::Key_Escape, Qt::Key_Space}) {
        ASSERT_TRUE(ImagePreviewWindow::show(png({300, 200}), {300, 200}, nullptr));
        ImagePreviewWindow &window = ImagePreviewWindow::shared();
        EXPECT_TRUE(window.isVisible());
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
    ASSERT_TRUE(ImagePreviewWindow::show(png({10, 10}), {10, 10}, nullptr));
    ImagePreviewWindow *first = &ImagePreviewWindow::shared();
    EXPECT_GE(first->width(), 160); // a tiny image still gets a usable window
    EXPECT_GE(first->height(), 120);
    ASSERT_TRUE(ImagePreviewWindow::show(png({400, 200}), {400, 200}, nullptr));
    EXPECT_EQ(&ImagePreviewWindow::shared(), first);
    first->resize(600, 100);
    EXPECT_EQ(first->size(), QSize(600, 300));
    first->close();
    EXPECT_FALSE(ImagePreviewWindow::show(QByteArray("not an image"), {10, 10}, nullptr));
}

} // namespace
} // namespace kestrune
