// A home where every store holds one line of tens of megabytes: the test fixture home, each of its JSON and
// JSON-lines stores (and the JSON kept in its databases) given one text value that long, and the Aider history one
// line that long. kestrune-dump lists it, then runs --load-all over it, each as a child process; their wall time,
// peak resident memory and minor page faults are the figures; kestrune-shot's window is measured alike. With
// KESTRUNE_BIG_LINE_HOME set, the home is written there and kept, to open it in the window.

#include "child_process.h"
#include "fixture_home.h"
#include "scratch_folder.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <array>

namespace {

using kestrune::bench::ChildRun;
using kestrune::bench::runChild;

constexpr qint64 kMegabyte = 1024 * 1024;

// Text that stays valid inside a JSON string and an SQL literal: a long build log with escaped line breaks.
QByteArray longText(qint64 bytes)
{
    const QByteArray line = "a line of output, as a long build log has them\\n";
    QByteArray text = line.repeated(bytes / line.size() + 1);
    text.truncate(bytes);
    while (text.endsWith('\\'))
        text.chop(1);
    return text;
}

// The first text value of a JSON store made long; false when the file has none.
bool lengthenFirstText(QByteArray &bytes, const QByteArray &text)
{
    static const std::array<QByteArray, 4> openings = {"\"text\":\"", "\"text\": \"", "\"content\":\"",
                                                       "\"content\": \""};
    qsizetype first = -1;
    qsizetype length = 0;
    for (const auto &opening : openings) {
        const qsizetype at = bytes.indexOf(opening);
        if (at >= 0 && (first < 0 || at < first)) {
            first = at;
            length = opening.size();
        }
    }
    if (first < 0)
        return false;
    bytes.insert(first + length, text);
    return true;
}

// Lays the fixture home out under folder, each store given one value or line of bytes; returns the number of
// stores lengthened.
int writeHome(const QString &folder, qint64 bytes)
{
    const QByteArray text = longText(bytes);
    int lengthened = 0;
    kestrune::bench::layOutFixtureHome(folder, [&](const QString &to, QByteArray &content) {
        if (to.endsWith(QLatin1String(".md"))) {
            content.insert(content.indexOf("\n\n") + 2, QByteArray(text).replace("\\n", "  ") + '\n');
            ++lengthened;
        } else if (lengthenFirstText(content, text)) {
            ++lengthened;
        }
    });
    return lengthened;
}

// Listing alone (kestrune-dump without a command), then --load-all: the first shows what the list costs, the
// second what opening every session adds.
void BM_LoadAllBigLineHome(benchmark::State &state)
{
    kestrune::bench::ScratchFolder temporary;
    const QByteArray kept = qgetenv("KESTRUNE_BIG_LINE_HOME");
    const QString home = kept.isEmpty() ? temporary.path() : QFile::decodeName(kept);
    const int stores = writeHome(home, state.range(0) * kMegabyte);
    ChildRun listing;
    ChildRun loadAll;
    for (auto _ : state) {
        listing = runChild(KESTRUNE_DUMP, {QStringLiteral("--home"), home});
        loadAll = runChild(KESTRUNE_DUMP, {QStringLiteral("--home"), home, QStringLiteral("--load-all")});
        state.SetIterationTime(loadAll.seconds);
    }
    state.counters["stores_lengthened"] = stores;
    state.counters["line_MB"] = double(state.range(0));
    state.counters["list_seconds"] = listing.seconds;
    state.counters["list_peak_MB"] = listing.peakMegabytes;
    state.counters["list_minor_faults"] = listing.minorFaults;
    state.counters["dump_seconds"] = loadAll.seconds;
    state.counters["dump_peak_MB"] = loadAll.peakMegabytes;
    state.counters["dump_minor_faults"] = loadAll.minorFaults;
}

BENCHMARK(BM_LoadAllBigLineHome)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The window on the same home, as kestrune-shot opens it offscreen: the first load, then the Claude Code session
// whose first message is the long one in its chat; with the second argument 1 the search index of every session
// is built too and the global search run.
void BM_WindowBigLineHome(benchmark::State &state)
{
    kestrune::bench::ScratchFolder temporary;
    const QByteArray kept = qgetenv("KESTRUNE_BIG_LINE_HOME");
    const QString home = kept.isEmpty() ? temporary.path() : QFile::decodeName(kept);
    writeHome(home, state.range(0) * kMegabyte);
    QStringList arguments = {QStringLiteral("--home"), home, QStringLiteral("--session"),
                             QStringLiteral("5e55a0a1-0000-4000-8000-00000000000a"), QStringLiteral("--out"),
                             temporary.filePath(QStringLiteral("window.png"))};
    if (state.range(1) == 1)
        arguments << QStringLiteral("--search") << QStringLiteral("build log");
    ChildRun window;
    for (auto _ : state) {
        window = runChild(KESTRUNE_SHOT, arguments);
        state.SetIterationTime(window.seconds);
    }
    state.counters["line_MB"] = double(state.range(0));
    state.counters["window_seconds"] = window.seconds;
    state.counters["window_peak_MB"] = window.peakMegabytes;
    state.counters["window_cpu_seconds"] = window.cpuSeconds;
    state.counters["window_minor_faults"] = window.minorFaults;
}
BENCHMARK(BM_WindowBigLineHome)
    ->Args({5, 0})
    ->Args({50, 0})
    ->Args({50, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
