// The message mode of kestrune-shot. Kept apart from the window mode: it needs only the message view.
#include "message_shot.h"

#include "app/message_text_view.h"
#include "render/chat_font_settings.h"
#include "render/image_attachment.h"
#include "render/markdown_renderer.h"
#include "render/table_view.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <cstdio>

namespace kestrune {

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "kestrune-shot: %s\n", qPrintable(message));
    return 1;
}

// A plain join of the blocks: each block its own paragraph, code as one paragraph in the code font with
// room for its background, tables and images as attachments.
AttributedText joinBlocks(const std::vector<MessageBlock> &blocks)
{
    const auto typography = ChatFontSettings::current();
    AttributedTextBuilder builder;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            builder.append(u"\n", noAttributes());
        const MessageBlock &block = blocks[i];
        if (const auto *text = block.asText()) {
            builder.append(text->text);
        } else if (const auto *code = block.asCode()) {
            TextAttributes attributes;
            attributes.font = typography.codeFont;
            attributes.codeLanguage = code->language.value_or(QString());
            attributes.paragraphStyle = ParagraphStyle{.paragraphSpacing = 12, .paragraphSpacingBefore = 12};
            QString source = code->source;
            while (source.endsWith(u'\n'))
                source.chop(1);
            source.replace(u'\n', QChar::LineSeparator);
            builder.append(source, attributes);
        } else if (const auto *table = block.asTable()) {
            TextAttributes attributes;
            attributes.attachment = std::make_shared<TableAttachment>(table->table);
            builder.append(QString(QChar(kAttachmentCharacter)), attributes);
        } else if (const auto *images = block.asImages()) {
            for (const auto &image : images->images) {
                TextAttributes attributes;
                attributes.attachment = std::make_shared<ImageAttachment>(image);
                builder.append(QString(QChar(kAttachmentCharacter)), attributes);
                builder.append(u" ", noAttributes());
            }
        }
    }
    return builder.take();
}

} // namespace

int messageShot(const QString &markdownPath, int width, bool dark, const QString &out)
{
    registerBundledFonts();
    QFile file(markdownPath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read ") + markdownPath);
    MessageTextView view;
    view.setAppearance(dark ? Appearance::Dark : Appearance::Light);
    view.setText(joinBlocks(renderMarkdown(QString::fromUtf8(file.readAll()))));
    // Thumbnails decode in the background.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const int margin = 16;
    const qreal scale = 2;
    const int height = int(view.height(width));
    view.resize(width, std::max(height, 1));
    QImage image(QSize(width + 2 * margin, height + 2 * margin) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(dark ? QColor(30, 30, 32) : QColor(255, 255, 255));
    view.render(&image, QPoint(margin, margin), QRegion(), QWidget::DrawChildren);
    if (!image.save(out, "PNG"))
        return fail(QStringLiteral("cannot write ") + out);
    return 0;
}

} // namespace kestrune
