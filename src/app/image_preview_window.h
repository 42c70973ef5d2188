#pragma once

#include <QByteArray>
#include <QImage>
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
    // Decodes the image (never more pixels than the screen can show, nor than the decode cap), trims its dark
    // margins and shows it sized to the screen of from. Beeps and returns false when the bytes do not decode.
    static bool show(const QByteArray &data, QSize pixelSize, QWidget *from);

    [[nodiscard]] const QImage &image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    ImagePreviewWindow();

    QImage m_image;
    bool m_adjusting = false;
};

} // namespace kestrune
