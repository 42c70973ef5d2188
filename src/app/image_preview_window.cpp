/*
 * Shows one image at a time in a single reused window. Each request takes a new number and decodes
 * in the background; only the result of the latest request is presented, resized to fit and
 * centred in the available screen area. Later resizes make the height follow the width, with
 * m_adjusting marking the resizes that the window makes itself.
 */
#include "app/image_preview_window.h"

#include "app/window_front.h"
#include "app/window_keys_back.h"
#include "render/image_attachment.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace kestrune {

ImagePreviewWindow::ImagePreviewWindow() : QWidget(nullptr, Qt::Window)
{
    setWindowTitle(tr("Image"));
    // Closing must only hide the window, since shared() keeps handing out the same object.
    setAttribute(Qt::WA_DeleteOnClose, false);
    giveKeysBackOnClose(*this);
    resize(400, 300);
}

ImagePreviewWindow &ImagePreviewWindow::shared()
{
    // Only the pointer is static, so the widget's destructor does not run at exit, when the
    // QApplication may already be gone.
    static ImagePreviewWindow *const window = new ImagePreviewWindow;
    return *window;
}

void ImagePreviewWindow::show(const QByteArray &data, QSize pixelSize, QWidget *from)
{
    QScreen *screen = from && from->screen() ? from->screen() : QGuiApplication::primaryScreen();
    const qreal scale = screen ? screen->devicePixelRatio() : 2;
    const QRectF visible = screen ? QRectF(screen->availableGeometry()) : QRectF(0, 0, 1280, 800);
    // More pixels than the whole screen has would never be seen.
    const int screenPixels = int(std::ceil(std::max(visible.width(), visible.height()) * scale));
    // On a 1440 × 900 area at scale 2 the cap is 2880: a 4000 × 3000 image is decoded at 2880, an
    // 800 × 600 one at 800.
    const int maxPixelSize = std::min(std::max(pixelSize.width(), pixelSize.height()), screenPixels);
    ImagePreviewWindow &window = shared();
    const quint64 request = ++window.m_request;
    window.m_decoding = true;
    // A large image takes a while to decode: the window stays responsive meanwhile.
    decodeImageInBackground(data, std::max(maxPixelSize, 1), &window,
                            [&window, request, scale, visible](std::optional<QImage> decoded) {
                                // A superseded result returns before it touches m_decoding,
                                // because the newer request is still running.
                                if (request != window.m_request)
                                    return;
                                window.m_decoding = false;
                                if (!decoded) {
                                    // A failed decode leaves the window and its previous image as
                                    // they were.
                                    QApplication::beep();
                                    return;
                                }
                                window.present(std::move(*decoded), scale, visible);
                            });
}

void ImagePreviewWindow::present(QImage image, qreal scale, const QRectF &visible)
{
    m_image = std::move(image);
    m_image.setDevicePixelRatio(scale);
    const QSize content = previewContentSize(m_image.size(), scale, visible);
    // On a visible window resize() runs resizeEvent before it returns; the flag keeps that handler
    // from replacing the height chosen here.
    m_adjusting = true;
    resize(content);
    m_adjusting = false;
    move((visible.center() - QPointF(content.width() / 2.0, content.height() / 2.0)).toPoint());
    bringToFront(*this);
    update();
}

void ImagePreviewWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (m_image.isNull())
        return;
    // A 400 × 200 image in a 300 × 300 window becomes 300 × 150 and starts at y = 75.
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_image);
}

void ImagePreviewWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The width check also guards the division below.
    if (m_adjusting || m_image.isNull() || m_image.width() <= 0)
        return;
    // The height follows the width so the image keeps its proportions without bands.
    const int wanted = int(std::round(width() * qreal(m_image.height()) / m_image.width()));
    // A 1600 × 900 image at width 800 wants height 450. One pixel of difference is tolerated, so
    // rounding alone does not cause another resize.
    if (std::abs(wanted - height()) > 1) {
        m_adjusting = true;
        resize(width(), wanted);
        m_adjusting = false;
    }
}

void ImagePreviewWindow::keyPressEvent(QKeyEvent *event)
{
    // Either key hides the window; m_image stays until another image is presented.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kestrune
