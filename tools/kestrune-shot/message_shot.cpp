// The message mode of kestrune-shot. Kept apart from the window mode: it needs only the message view.
#include "message_shot.h"

#include "app/message_text_view.h"
#include "render/chat_font_settings.h"
#include "render/markdown_renderer.h"
#include "render/mathjax_typesetter.h"
#include "render/message_block_builder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <cstdio>
#include <memory>

namespace kestrune {

namespace {

// Returns 1 so that a caller can report an error and leave in one statement.
int fail(const QString &message)
{
    std::fprintf(stderr, "kestrune-shot: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int messageShot(const QString &markdownPath, int width, qreal scale, bool dark, const QString &out)
{
    registerBundledFonts();
    QFile file(markdownPath);
    // Leaves before the typesetter is installed, so this path has nothing to take down.
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read ") + markdownPath);
    setMathTypesetter(std::make_shared<MathJaxTypesetter>(scale));
    MessageTextView view;
    view.setAppearance(dark ? Appearance::Dark : Appearance::Light);
    view.setText(MessageBlockBuilder::assemble(renderMarkdown(QString::fromUtf8(file.readAll())), std::nullopt).text);
    // Thumbnails decode in the background.
    QElapsedTimer clock;
    clock.start();
    // Runs the full 300 ms even if decoding ends sooner; a thumbnail that arrives later is not in
    // the picture.
    while (clock.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const int margin = 16;
    const int height = int(view.height(width));
    // An empty message may measure 0, so the view keeps at least one point of height.
    view.resize(width, std::max(height, 1));
    // Sized in pixels: width 400 and height 100 at scale 2 give 864 by 264.
    QImage image(QSize(width + 2 * margin, height + 2 * margin) * scale, QImage::Format_ARGB32_Premultiplied);
    // From here painting is in points, so the margin of 16 covers 32 pixels at scale 2.
    image.setDevicePixelRatio(scale);
    image.fill(dark ? QColor(30, 30, 32) : QColor(255, 255, 255));
    // Without DrawWindowBackground, the fill above stays visible behind the text.
    view.render(&image, QPoint(margin, margin), QRegion(), QWidget::DrawChildren);
    // The engine's thread ends while the application still exists.
    setMathTypesetter(nullptr);
    if (!image.save(out, "PNG"))
        return fail(QStringLiteral("cannot write ") + out);
    return 0;
}

} // namespace kestrune
