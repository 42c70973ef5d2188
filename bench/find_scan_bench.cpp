// In-chat find over a 10,000-message session: how long until the first match can be shown, and until the
// full count, for a new transcript (nothing folded or rendered yet) and while the user types on.

#include "find/find_scan.h"
#include "model/provider_registry.h"
#include "model/tool_grouping.h"
#include "providers/registry/providers.h"
#include "render/chat_font_settings.h"
#include "render/message_render_cache.h"
#include "synthetic_store.h"
#include "bench_main.h"
#include "scratch_folder.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace kestrune {
namespace {

// Times complete find scans over one synthetic transcript that is built once and shared by both
// benchmarks. The transcript is written to disk, loaded back through the provider's reader and
// grouped into display rows, so the scans see rows made the way real ones are. One benchmark makes
// a new scanner with a new revision for each run, the other keeps a single scanner and revision
// across runs. Each scan reports through two callbacks, whose times are averaged into the
// counters.
constexpr qint64 kMessages = 10000;

// The display rows of a Claude Code session of at least 10,000 messages, as the chat view holds them.
const std::vector<FindScanner::Row> &rows()
{
    // Built by the first caller and kept until exit; main makes that call, so no benchmark pays
    // for it.
    static const std::vector<FindScanner::Row> made = [] {
        bench::ScratchFolder folder;
        const QString id = QStringLiteral("5e55a0a1-0000-4000-8000-00000000f1d0");
        const QString path = folder.filePath(id + QStringLiteral(".jsonl"));
        bench::ClaudeTranscriptWriter writer{11, id.toUtf8(), "/home/dev/src/app"};
        QByteArray bytes;
        // Counts message lines, not turns, and appends whole turns, so the total may pass
        // kMessages but never falls short.
        while (writer.messageLines() < kMessages)
            writer.appendTurn(bytes);
        bench::writeFile(path, bytes);
        const Agent::Session session(std::nullopt, id, path, QStringLiteral("-home-dev-src-app"), Date(),
                                     Agent::ProviderType::Claude);
        const auto messages = Agent::loadTranscript(session, Agent::Project(QStringLiteral("-home-dev-src-app"), folder.path()));
        if (!messages)
            std::abort();
        std::vector<FindScanner::Row> result;
        // The braces evaluate left to right, so the key is made from the row before its message is
        // moved out.
        for (ChatMessage &row : ToolGrouping::group(*messages))
            result.push_back({MessageRenderCache::renderKey(row, id), std::move(row)});
        return result;
    }();
    return made;
}

struct Timings {
    // Stays -1 when a scan reports no first match, so a query without hits averages to -1 rather
    // than to a fast 0.
    double firstMilliseconds = -1;
    double allMilliseconds = 0;
    qsizetype matches = 0;
};

Timings timedScan(FindScanner &scanner, const QString &query, qint64 revision)
{
    FindScanner::Request request;
    request.rows = rows();
    request.query = query;
    request.revision = revision;
    request.reveal = true;
    Timings timings;
    QElapsedTimer clock;
    // Started after the request is filled, so handing over the rows is not timed.
    clock.start();
    // The callbacks write to locals by reference and the result is returned right after, so this
    // relies on scan() calling them before it returns.
    scanner.scan(request, {[&](FindScanner::FirstMatch) { timings.firstMilliseconds = double(clock.nsecsElapsed()) / 1e6; },
                           [&](FindScanner::AllMatches all) {
                               timings.allMilliseconds = double(clock.nsecsElapsed()) / 1e6;
                               timings.matches = qsizetype(all.matches.size());
                           }});
    return timings;
}

// Needs at least one run, for the division and for back(). Times are means, so 12, 15 and 18 ms
// give 15; the match count is the last run's alone.
void report(benchmark::State &state, const std::vector<Timings> &runs)
{
    double first = 0;
    double all = 0;
    for (const Timings &run : runs) {
        first += run.firstMilliseconds;
        all += run.allMilliseconds;
    }
    state.counters["first_ms"] = first / double(runs.size());
    state.counters["all_ms"] = all / double(runs.size());
    state.counters["matches"] = double(runs.back().matches);
    state.counters["rows"] = double(rows().size());
}

// DenseRange(0, 3) below indexes this array, so a fifth query needs both ranges widened. Each
// needs two characters or more for first(2).
const char *const kQueries[] = {"parser", "stale cursor", "café", "zzqx"};

// The first keystroke that searches in a newly shown transcript: the lowered row texts and every find text
// are made on the way.
void BM_FindInNewTranscript(benchmark::State &state)
{
    const QString query = QString::fromUtf8(kQueries[state.range(0)]);
    state.SetLabel(query.toStdString());
    std::vector<Timings> runs;
    qint64 revision = 0;
    for (auto _ : state) {
        FindScanner scanner(nullptr);
        const Timings timings = timedScan(scanner, query, ++revision);
        // Manual time is in seconds: a full count after 250 ms is recorded as 0.25. Making the
        // scanner is left out.
        state.SetIterationTime(timings.allMilliseconds / 1e3);
        runs.push_back(timings);
    }
    report(state, runs);
}
BENCHMARK(BM_FindInNewTranscript)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Typing on: each keystroke searches the same transcript again with a longer query.
void BM_FindWhileTyping(benchmark::State &state)
{
    const QString query = QString::fromUtf8(kQueries[state.range(0)]);
    state.SetLabel(query.toStdString());
    // Lives across the iterations, and an untimed scan for the first two characters ("pa" of
    // "parser") comes first under the same revision, so the timed scans meet a scanner that has
    // already searched these rows.
    FindScanner scanner(nullptr);
    (void)timedScan(scanner, query.first(2), 1);
    std::vector<Timings> runs;
    for (auto _ : state) {
        const Timings timings = timedScan(scanner, query, 1);
        state.SetIterationTime(timings.allMilliseconds / 1e3);
        runs.push_back(timings);
    }
    report(state, runs);
}
BENCHMARK(BM_FindWhileTyping)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace kestrune

int main(int argc, char **argv)
{
    // Must precede the application object, which picks its platform plugin when constructed; the 0
    // keeps a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    kestrune::registerBundledFonts();
    // Comes before the loop below, whose first rows() call loads a Claude transcript.
    kestrune::installProviders();
    qint64 bytes = 0;
    for (const auto &row : kestrune::rows())
        bytes += kestrune::ToolGroupRenderer::searchableText(row.message).size();
    std::fprintf(stderr, "%zu rows, %lld UTF-16 units of searchable text\n", kestrune::rows().size(), static_cast<long long>(bytes));
    return kestrune::bench::runBenchmarks(argc, argv);
}
