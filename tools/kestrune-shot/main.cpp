// kestrune-shot: renders one message into a PNG, offscreen, without any agent store. For visual checks
// of the message view during development.
//   kestrune-shot --markdown FILE --width 640 [--dark] --out FILE.png

#include "app/message_text_view.h"
#include "render/chat_font_settings.h"
#include "render/image_attachment.h"
#include "render/markdown_renderer.h"
#include "render/table_view.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>

using namespace kestrune;

namespace {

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

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "kestrune-shot: %s\n", qPrintable(message));
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    registerBundledFonts();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders one Markdown message into a PNG."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("markdown"), QStringLiteral("The message text."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("width"), QStringLiteral("Layout width in points."), QStringLiteral("points"),
                      QStringLiteral("640")});
    parser.addOption({QStringLiteral("dark"), QStringLiteral("Dark appearance.")});
    parser.addOption({QStringLiteral("scale"), QStringLiteral("Pixels per point."), QStringLiteral("factor"),
                      QStringLiteral("2")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("The PNG to write."), QStringLiteral("file")});
    parser.process(application);
    if (!parser.isSet(QStringLiteral("markdown")) || !parser.isSet(QStringLiteral("out")))
        fail(QStringLiteral("--markdown FILE and --out FILE.png are required"));
    bool ok = false;
    const int width = parser.value(QStringLiteral("width")).toInt(&ok);
    if (!ok || width < 50 || width > 10000)
        fail(QStringLiteral("--width must be a whole number of points from 50 to 10000"));
    const qreal scale = parser.value(QStringLiteral("scale")).toDouble(&ok);
    if (!ok || scale <= 0 || scale > 4)
        fail(QStringLiteral("--scale must be above 0 and at most 4"));
    QFile file(parser.value(QStringLiteral("markdown")));
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(file.fileName()));
    const QString markdown = QString::fromUtf8(file.readAll());

    const bool dark = parser.isSet(QStringLiteral("dark"));
    MessageTextView view;
    view.setAppearance(dark ? Appearance::Dark : Appearance::Light);
    view.setText(joinBlocks(renderMarkdown(markdown)));
    // Let thumbnails arrive.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const int margin = 16;
    const int height = int(view.height(width));
    view.resize(width, std::max(height, 1));
    QImage image(QSize(width + 2 * margin, height + 2 * margin) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(dark ? QColor(30, 30, 32) : QColor(255, 255, 255));
    view.render(&image, QPoint(margin, margin), QRegion(), QWidget::DrawChildren);
    if (!image.save(parser.value(QStringLiteral("out")), "PNG"))
        fail(QStringLiteral("cannot write %1").arg(parser.value(QStringLiteral("out"))));
    return 0;
}
