// The math typesetter: loading MathJax into its engine (time and memory), then typical inline and display
// formulas from source to image (MathJax's SVG drawn by QtSvg), one at a time as the renderers ask.
#include "base/own_environment.h"
#include "render/mathjax_typesetter.h"
#include "bench_main.h"
#include "process_status.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using kestrune::MathJaxTypesetter;
using kestrune::MathTypesetter;

// CPU time of the whole process (the engine's thread included), which a busy machine does not inflate.
double processCpuMilliseconds()
{
    // The two clock parts join into one figure: 2 s and 500,000,000 ns give 2000 + 500 = 2500 ms.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Takes the clock reading made before the loop and must run after it, when iterations() is final.
// The process clock knows nothing of PauseTiming, so work done in a pause still counts in cpu_ms:
// in startUp that includes stop().
void reportCpu(benchmark::State &state, double startedAt)
{
    state.counters["cpu_ms"] = benchmark::Counter((processCpuMilliseconds() - startedAt) / double(state.iterations()));
}

double residentMegabytes()
{
    return kestrune::processStatusMegabytes("VmRSS");
}

void startUp(benchmark::State &state)
{
    // Overwritten in each round, so the counter shows the growth of the last engine started, not a
    // sum or a mean.
    double grown = 0;
    const double cpu = processCpuMilliseconds();
    for (auto _ : state) {
        const double before = residentMegabytes();
        MathJaxTypesetter typesetter;
        if (!typesetter.waitUntilReady())
            state.SkipWithError("MathJax did not load");
        grown = residentMegabytes() - before;
        // Shutting the engine down is kept out of the wall time, which is meant for loading alone.
        // The typesetter goes out of scope after the clock resumes, so stopping it here leaves
        // that work out of the timed part.
        state.PauseTiming();
        typesetter.stop();
        state.ResumeTiming();
    }
    state.counters["engine_MB"] = grown;
    reportCpu(state, cpu);
}
// Three fixed rounds, as each one loads MathJax afresh. Real time is what counts here: the loading
// happens on the engine's thread, which the main thread's CPU time would miss.
BENCHMARK(startUp)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

MathJaxTypesetter *loadedTypesetter = nullptr; // the benchmarks run on the main thread

// Makes the shared typesetter on first use and waits for it, so a run filtered down to startUp
// never pays for it. It is never deleted; main stops it through the pointer, which is why that is
// not a static inside this function.
MathJaxTypesetter &loaded()
{
    if (!loadedTypesetter) {
        loadedTypesetter = new MathJaxTypesetter(2);
        loadedTypesetter->waitUntilReady();
    }
    return *loadedTypesetter;
}

const char *const kInline[] = {
    "x^2", "\\alpha_i", "\\frac{a}{b}", "O(n \\log n)", "e^{i\\pi} + 1 = 0", "\\sqrt{x^2 + y^2}", "\\mathbb{R}^n",
};

const char *const kDisplay[] = {
    "\\sum_{i=0}^{n} i = \\frac{n(n+1)}{2}",
    "f(x) = \\begin{cases} x^2 & \\text{if } x \\ge 0 \\\\ -x & \\text{otherwise} \\end{cases}",
    "A = \\begin{pmatrix} a_{11} & a_{12} & a_{13} \\\\ a_{21} & a_{22} & a_{23} \\\\ a_{31} & a_{32} & a_{33} \\end{pmatrix}",
    ("\\begin{aligned} \\nabla \\cdot \\mathbf{E} &= \\frac{\\rho}{\\varepsilon_0} \\\\ \\nabla \\times \\mathbf{B} &= "
     "\\mu_0 \\mathbf{J} + \\mu_0 \\varepsilon_0 \\frac{\\partial \\mathbf{E}}{\\partial t} \\end{aligned}"),
    "\\int_{-\\infty}^{\\infty} e^{-x^2} \\, dx = \\sqrt{\\pi}",
};

// N comes from the array itself, so a formula added to a list joins the rotation without another
// change.
template<std::size_t N>
void typesetEach(benchmark::State &state, const char *const (&formulas)[N], MathTypesetter::Style style)
{
    // Fetched before the CPU reading and the loop, so that a first call's loading time falls into
    // neither figure.
    MathJaxTypesetter &typesetter = loaded();
    const qreal size = style == MathTypesetter::Style::Display ? 15 : 13.5;
    std::size_t next = 0;
    const double cpu = processCpuMilliseconds();
    for (auto _ : state) {
        const auto image = typesetter.typeset(QString::fromUtf8(formulas[next]), size, Qt::black, style);
        if (!image)
            state.SkipWithError("a formula failed");
        benchmark::DoNotOptimize(image);
        // Goes round the list: with the five display formulas the index runs 0, 1, 2, 3, 4, 0. The
        // result is a mean over the mix, weighted evenly only when the iterations cover whole
        // rounds.
        next = (next + 1) % N;
    }
    reportCpu(state, cpu);
}

void inlineFormula(benchmark::State &state)
{
    typesetEach(state, kInline, MathTypesetter::Style::Text);
}
BENCHMARK(inlineFormula)->Unit(benchmark::kMillisecond)->UseRealTime();

void displayFormula(benchmark::State &state)
{
    typesetEach(state, kDisplay, MathTypesetter::Style::Display);
}
BENCHMARK(displayFormula)->Unit(benchmark::kMillisecond)->UseRealTime();

// MathJax alone, without drawing: what the engine thread costs the caller.
void inlineSvgOnly(benchmark::State &state)
{
    MathJaxTypesetter &typesetter = loaded();
    std::size_t next = 0;
    const double cpu = processCpuMilliseconds();
    for (auto _ : state) {
        // Walks the same list in the same order as inlineFormula, so the difference between the
        // two figures is roughly the share of drawing.
        benchmark::DoNotOptimize(typesetter.svg(QString::fromUtf8(kInline[next]), false));
        next = (next + 1) % std::size(kInline);
    }
    reportCpu(state, cpu);
}
BENCHMARK(inlineSvgOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// QtSvg alone: MathJax's SVG of the inline formulas drawn into images.
void inlineDrawOnly(benchmark::State &state)
{
    MathJaxTypesetter &typesetter = loaded();
    // The SVGs are made before the clock is read. A formula without an SVG leaves an empty array
    // in its place, so the list keeps its length and the modulo below never divides by zero.
    std::vector<QByteArray> svgs;
    for (const char *formula : kInline)
        svgs.push_back(typesetter.svg(QString::fromUtf8(formula), false).value_or(QByteArray()));
    std::size_t next = 0;
    const double cpu = processCpuMilliseconds();
    for (auto _ : state) {
        // 13.5 is the size typesetEach uses for the text style and 2 is the value loaded() gives
        // its typesetter; keep them equal, or this figure no longer compares with inlineFormula.
        benchmark::DoNotOptimize(kestrune::drawMathSvg(svgs[next], 13.5, Qt::black, 2));
        next = (next + 1) % svgs.size();
    }
    reportCpu(state, cpu);
}
BENCHMARK(inlineDrawOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    kestrune::OwnEnvironment::forceScriptInterpreter(); // as the application's main does
    // The final 0 leaves a platform already set in the environment alone. It has to come before
    // the application object, which picks its platform plugin when it is constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    // The status is held back so that the shared typesetter can be stopped before main returns and
    // destroys the application.
    const int status = kestrune::bench::runBenchmarks(argc, argv);
    // The engine's thread ends while the application still exists.
    if (loadedTypesetter)
        loadedTypesetter->stop();
    return status;
}
