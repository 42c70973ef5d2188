// One paragraph of many formatting runs, as the main thread handles a message rendered on demand for the
// screen: its Markdown rendered into attributed text, then the text filled into a new document, laid out at
// 640 points and its first screen painted; and a find that highlights every word of it, repainted. Kinds:
// plain words (one run, the reference), bold words, inline code spans and inline formulas, each word its own
// run between plain spaces. The cost grows linearly in the runs.

#include "app/message_text_view.h"
#include "app/text_document.h"
#include "platform/heap.h"
#include "render/chat_font_settings.h"
#include "render/math_rendering.h"
#include "render/message_render_cache.h"
#include "bench_main.h"
#include "message_view_paint.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace kestrune;

namespace {

enum Kind { Plain, Bold, Code, Formula };

// Typesets at once into a small box, as a warm formula cache would: the paragraph's cost is what is measured.
class InstantTypesetter final : public MathTypesetter {
public:
    std::optional<MathImage> typeset(const QString &latex, qreal fontSize, QColor, Style) override
    {
        QImage image(QSize(int(latex.size() * fontSize * 0.6), int(fontSize * 1.4)) * 2,
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::black);
        return MathImage{std::move(image), 3};
    }
};

QString markdown(Kind kind, int words)
{
    QString text;
    for (int word = 0; word < words; ++word) {
        if (word > 0)
            text += u' ';
        const QString plain = QStringLiteral("word%1").arg(word % 97);
        switch (kind) {
        case Plain: text += plain; break;
        case Bold: text += QStringLiteral("**%1**").arg(plain); break;
        case Code: text += QStringLiteral("`%1`").arg(plain); break;
        case Formula: text += QStringLiteral("$x_{%1}$").arg(word % 97); break;
        }
    }
    return text;
}

// As the render cache renders an answer.
AttributedText rendered(const QString &markdown)
{
    const ChatMessage answer(QStringLiteral("a"), MessageRole::Assistant, MessageContent::text(markdown));
    return MessageRenderCache::render(answer, {}, QStringLiteral("/tmp/app"))->attributed();
}

void BM_RenderParagraph(benchmark::State &state)
{
    const QString text = markdown(Kind(state.range(0)), int(state.range(1)));
    qsizetype runs = 0;
    for (auto _ : state)
        runs = rendered(text).runs().size();
    state.counters["runs"] = double(runs);
}
BENCHMARK(BM_RenderParagraph)
    ->ArgNames({"kind", "words"})
    ->ArgsProduct({{Plain, Bold, Code, Formula}, {750, 1500, 3000}})
    ->Unit(benchmark::kMillisecond);

void BM_ShowParagraph(benchmark::State &state)
{
    const AttributedText text = rendered(markdown(Kind(state.range(0)), int(state.range(1))));
    QImage viewport(640, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        TextDocumentCache::shared().clear(); // a text shown for the first time
        benchmark::DoNotOptimize(layOutAndPaint(text, viewport));
    }
    state.counters["runs"] = double(text.runs().size());
}
BENCHMARK(BM_ShowParagraph)
    ->ArgNames({"kind", "words"})
    ->ArgsProduct({{Plain, Bold, Code, Formula}, {750, 1500, 3000}})
    ->Unit(benchmark::kMillisecond);

// The document laid out already, as when the reader scrolls or steps through the matches.
void BM_RepaintFindInParagraph(benchmark::State &state)
{
    const AttributedText text = rendered(markdown(Kind(state.range(0)), int(state.range(1))));
    std::vector<MessageTextView::Range> matches;
    for (qsizetype at = text.string().indexOf(u'w'); at >= 0; at = text.string().indexOf(u'w', at + 1))
        matches.push_back({at, 4});
    MessageTextView view;
    view.setText(text);
    view.resize(640, int(view.height(640)));
    QImage viewport(640, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        view.setFindHighlights(matches, {}, matches[matches.size() / 2]);
        view.render(&viewport, QPoint(), QRegion(0, 0, 640, 800));
    }
    state.counters["matches"] = double(matches.size());
}
BENCHMARK(BM_RepaintFindInParagraph)
    ->ArgNames({"kind", "words"})
    ->ArgsProduct({{Plain, Bold}, {750, 1500, 3000}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // As the application's main does: the parser's and the layouts' blocks are reused, not mapped afresh.
    kestrune::Heap::limitArenas();
    kestrune::Heap::reuseLargeBlocks();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    registerBundledFonts();
    setMathTypesetter(std::make_shared<InstantTypesetter>());
    const int status = kestrune::bench::runBenchmarks(argc, argv);
    setMathTypesetter(nullptr);
    return status;
}
