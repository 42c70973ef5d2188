// Opens a 10,000-line diff in the commit inspector's diff view, as a click on its file does (parsing git's
// patch, building the file's text, laying it out at the pane's width and painting the first screen), and
// repaints it while scrolling.

#include "app/diff_text_view.h"
#include "links/diff_text.h"
#include "render/chat_font_settings.h"
#include "store/commit_diff.h"
#include "bench_main.h"

#include <QApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace kestrune;

namespace {

constexpr int kLines = 10000;
constexpr QSize kViewport(520, 700);

// git's patch of one file: hunks of code of realistic lengths, a few with tabs and long lines.
QByteArray patchOfTenThousandLines()
{
    QRandomGenerator random(3);
    QByteArray patch = "diff --git a/src/parser.cpp b/src/parser.cpp\nindex 1111111..2222222 100644\n"
                       "--- a/src/parser.cpp\n+++ b/src/parser.cpp\n";
    int written = 0;
    int oldLine = 1;
    int newLine = 1;
    while (written < kLines) {
        patch += "@@ -" + QByteArray::number(oldLine) + ",40 +" + QByteArray::number(newLine) + ",40 @@ void parse()\n";
        ++written;
        for (int i = 0; i < 40 && written < kLines; ++i, ++written) {
            const int kind = int(random.bounded(10));
            const char marker = kind < 6 ? ' ' : kind < 8 ? '-' : '+';
            QByteArray line(1, marker);
            line += QByteArray(int(random.bounded(0, 4)) * 4, ' ');
            if (random.bounded(20) == 0)
                line += '\t';
            const int length = random.bounded(30) == 0 ? int(random.bounded(120, 400)) : int(random.bounded(0, 90));
            while (line.size() < length)
                line += "if (bytes.size() < limit) return parseHeader(bytes, offset); ";
            line.truncate(std::max<qsizetype>(length, 1));
            patch += line + '\n';
            oldLine += marker != '+';
            newLine += marker != '-';
        }
    }
    return patch;
}

const QByteArray &patch()
{
    static const QByteArray made = patchOfTenThousandLines();
    return made;
}

void BM_OpenTenThousandLineDiff(benchmark::State &state)
{
    QImage screen(kViewport, QImage::Format_ARGB32_Premultiplied);
    DiffTextView view;
    view.resize(kViewport);
    for (auto _ : state) {
        const auto files = Git::parseUnifiedDiff(patch());
        view.setText(DiffText::build(files.front()));
        view.render(&screen);
        benchmark::DoNotOptimize(view.textLayout().height());
    }
    state.counters["rows"] = double(view.textLayout().rowCount());
}
BENCHMARK(BM_OpenTenThousandLineDiff)->Unit(benchmark::kMillisecond);

// The parts of opening, apart.
void BM_ParsePatch(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Git::parseUnifiedDiff(patch()));
}
BENCHMARK(BM_ParsePatch)->Unit(benchmark::kMillisecond);

void BM_BuildText(benchmark::State &state)
{
    const auto files = Git::parseUnifiedDiff(patch());
    for (auto _ : state)
        benchmark::DoNotOptimize(DiffText::build(files.front()));
}
BENCHMARK(BM_BuildText)->Unit(benchmark::kMillisecond);

void BM_MeasureRows(benchmark::State &state)
{
    DiffTextLayout layout;
    layout.setText(DiffText::build(Git::parseUnifiedDiff(patch()).front()));
    qreal width = 520;
    for (auto _ : state) {
        width = width == 520 ? 521 : 520; // a new width measures every row again
        layout.setWidth(width);
        benchmark::DoNotOptimize(layout.height());
    }
}
BENCHMARK(BM_MeasureRows)->Unit(benchmark::kMillisecond);

// One frame of scrolling: the viewport moves by a wheel step and is painted again.
void BM_ScrollFrame(benchmark::State &state)
{
    DiffTextView view;
    view.resize(kViewport);
    view.setText(DiffText::build(Git::parseUnifiedDiff(patch()).front()));
    QImage screen(kViewport, QImage::Format_ARGB32_Premultiplied);
    auto *bar = view.verticalScrollBar();
    for (auto _ : state) {
        bar->setValue(bar->value() + 120 > bar->maximum() ? 0 : bar->value() + 120);
        view.render(&screen);
    }
}
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    registerBundledFonts();
    return kestrune::bench::runBenchmarks(argc, argv);
}
