// Lays out and paints a 64 KiB message (prose, code blocks, a table) at 640 points, and repaints it as a
// scroll does, without a new layout.

#include "app/message_text_view.h"
#include "render/chat_font_settings.h"
#include "render/table_view.h"
#include "bench_main.h"
#include "message_view_paint.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace kestrune;

namespace {

// Appends whole sections until the text holds at least 65,536 UTF-16 units, so it ends somewhat
// above that. Nothing in it is random, which keeps runs comparable.
AttributedText largeMessage()
{
    AttributedTextBuilder builder;
    TextAttributes code;
    code.font = ChatFontSettings::current().codeFont;
    code.codeLanguage = QStringLiteral("cpp");
    code.paragraphStyle = ParagraphStyle{.paragraphSpacing = 12, .paragraphSpacingBefore = 12};
    // Starts as a copy to share the code font, then drops the language and the paragraph spacing,
    // which belong to a block and not to a span within a sentence.
    TextAttributes inlineCode = code;
    inlineCode.codeLanguage.reset();
    inlineCode.paragraphStyle.reset();
    inlineCode.codeInline = true;
    TableBlock table;
    table.header = {AttributedText(QStringLiteral("Case")), AttributedText(QStringLiteral("Result"))};
    for (int i = 0; i < 12; ++i)
        table.rows.push_back({AttributedText(QStringLiteral("case %1").arg(i)), AttributedText(QStringLiteral("ok"))});
    // One attachment object serves every table in the message; each placeholder character refers
    // to it.
    TextAttributes tableAttachment;
    tableAttachment.attachment = std::make_shared<TableAttachment>(table);
    int section = 0;
    while (builder.length() < 64 * 1024) {
        builder.append(QStringLiteral("Section %1 explains what the parser does with a truncated header and why the "
                                      "reader stops early instead of reading past the end of the buffer. Call ")
                           .arg(section),
                       noAttributes());
        builder.append(u"parseHeader(bytes)", inlineCode);
        builder.append(u" first.\n", noAttributes());
        // The lines are parted by U+2028, which breaks a line without ending the paragraph, so the
        // spacing of 12 surrounds the whole block and not each line. The last separator is chopped
        // because a line break follows.
        QString source;
        for (int line = 0; line < 12; ++line)
            source += QStringLiteral("    if (bytes.size() < %1) return -1; // line %2\u2028").arg(line).arg(line);
        source.chop(1);
        builder.append(source, code);
        builder.append(u"\n", noAttributes());
        // Sections 0, 8, 16 and so on end with a table.
        if (section % 8 == 0) {
            builder.append(QString(QChar(kAttachmentCharacter)), tableAttachment);
            builder.append(u"\n", noAttributes());
        }
        ++section;
    }
    return builder.take();
}

void BM_LayoutAndPaint64KiB(benchmark::State &state)
{
    const AttributedText text = largeMessage();
    QImage viewport(640, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        benchmark::DoNotOptimize(layOutAndPaint(text, viewport));
    }
    // A UTF-16 unit takes two bytes, so 65,536 units count as 131,072 bytes.
    state.SetBytesProcessed(state.iterations() * text.length() * 2);
}
BENCHMARK(BM_LayoutAndPaint64KiB)->Unit(benchmark::kMillisecond);

void BM_ScrollRepaint(benchmark::State &state)
{
    MessageTextView view;
    view.setText(largeMessage());
    // Asking for the height lays the text out at 640 before the loop; the view then gets that same
    // width, so the repaints can reuse the layout.
    const int height = int(view.height(640));
    view.resize(640, height);
    QImage viewport(640, 800, QImage::Format_ARGB32_Premultiplied);
    int top = 0;
    for (auto _ : state) {
        // Moves down 97 pixels a frame and wraps before the 800-pixel window would leave the view:
        // at a height of 5000 the top goes from 4171 to 4268 % 4200 = 68. The lower bound of 1
        // avoids a modulo by zero or a negative number for a short message.
        top = (top + 97) % std::max(height - 800, 1);
        view.render(&viewport, QPoint(), QRegion(0, top, 640, 800));
    }
}
BENCHMARK(BM_ScrollRepaint)->Unit(benchmark::kMillisecond);

} // namespace

// A QApplication is needed here, not just a QGuiApplication, because the benchmarks create
// widgets.
int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    registerBundledFonts();
    return kestrune::bench::runBenchmarks(argc, argv);
}
