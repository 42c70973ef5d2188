#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QWidget>

namespace kestrune {

// The one window that shows an image of a message at full size. Escape and Space close it (it hides for
// reuse); resizing keeps the image's proportions. Thread: main only.
class ImagePreviewWindow final : public QWidget {
    Q_OBJECT
public:
    // The shared window, made on first use.
    [[nodiscard]] static ImagePreviewWindow &shared();
    // Decodes the image on the image queue (never more pixels than the screen can show, nor than the decode
    // cap), trims its dark margins and shows it, sized to the screen of from, when it is ready; a newer
    // request supersedes one still decoding. Beeps when the bytes do not decode.
    static void show(const QByteArray &data, QSize pixelSize, QWidget *from);

    [[nodiscard]] const QImage &image() const { return m_image; }
    // Whether a request is still decoding.
    [[nodiscard]] bool isDecoding() const { return m_decoding; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    ImagePreviewWindow();
    void present(QImage image, qreal scale, const QRectF &visible);

    QImage m_image;
    bool m_adjusting = false;
    bool m_decoding = false;
    quint64 m_request = 0; // the newest request; older decodes are dropped
};

} // namespace kestrune
