// The chat's transcript of a long session: building its display rows from a load, reading one line the agent
// appended (the rows before it must stay as they were), and the memory the transcript holds.

#include "chat/chat_transcript.h"
#include "chat/row_heights.h"
#include "providers/transcript_tail.h"
#include "render/chat_font_settings.h"
#include "synthetic_store.h"
#include "bench_main.h"
#include "scratch_folder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace kestrune {
namespace {

constexpr qint64 kMessages = 10000;

// A Claude Code session of at least 10,000 messages in a folder of its own.
struct Session {
    bench::ScratchFolder folder;
    QString path;
    bench::ClaudeTranscriptWriter writer{7, "5e55a0a1-0000-4000-8000-00000000b001", "/home/dev/src/app"};

    Session()
    {
        path = folder.filePath(QStringLiteral("5e55a0a1-0000-4000-8000-00000000b001.jsonl"));
        QByteArray bytes;
        while (writer.messageLines() < kMessages)
            writer.appendTurn(bytes);
        bench::writeFile(path, bytes);
    }

    [[nodiscard]] Agent::Session session() const
    {
        return Agent::Session(std::nullopt, QStringLiteral("5e55a0a1-0000-4000-8000-00000000b001"), path,
                              QStringLiteral("-home-dev-src-app"), Date(), Agent::ProviderType::Claude);
    }
    [[nodiscard]] Agent::Project project() const { return Agent::Project(QStringLiteral("-home-dev-src-app"), folder.path()); }

    void appendTurn()
    {
        QByteArray bytes;
        writer.appendTurn(bytes);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size())
            std::abort();
    }
};

Session &session()
{
    static Session made;
    return made;
}

ChatTranscript load()
{
    auto result = ChatTranscript::load(session().session(), session().project());
    if (!result)
        std::abort();
    return std::move(result).value();
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const auto fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// What holding the transcript costs: resident memory before and after one load kept alive. First, so that
// no earlier benchmark's freed memory hides the growth.
void BM_TranscriptMemory(benchmark::State &state)
{
    std::unique_ptr<ChatTranscript> held;
    qint64 grown = 0;
    for (auto _ : state) {
        held.reset();
        const qint64 before = residentBytes();
        held = std::make_unique<ChatTranscript>(load());
        grown = residentBytes() - before;
    }
    state.counters["resident_MB"] = double(grown) / (1024.0 * 1024.0);
    state.counters["rows"] = held->rowCount();
}
BENCHMARK(BM_TranscriptMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reading the file and building every row and key: what opening the session costs before anything renders.
void BM_LoadTranscript(benchmark::State &state)
{
    int rows = 0;
    for (auto _ : state) {
        const auto transcript = load();
        rows = transcript.rowCount();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_LoadTranscript)->Unit(benchmark::kMillisecond);

// Grouping and keying alone, from messages already read.
void BM_BuildRows(benchmark::State &state)
{
    auto whole = readWholeTail(session().session());
    if (!whole || !*whole)
        std::abort();
    const std::vector<ChatMessage> messages = std::move(*whole).value();
    for (auto _ : state) {
        const ChatTranscript transcript(session().session(), session().project(), messages);
        benchmark::DoNotOptimize(transcript.rowCount());
    }
    state.counters["messages"] = double(messages.size());
}
BENCHMARK(BM_BuildRows)->Unit(benchmark::kMillisecond);

// One turn appended by the agent, read from the cursor. The rows before it keep their keys' data: they were
// copied, not built again.
void BM_RefreshAppendedTurn(benchmark::State &state)
{
    auto current = load();
    for (auto _ : state) {
        state.PauseTiming();
        session().appendTurn();
        state.ResumeTiming();
        auto next = current.refreshed();
        if (!next)
            std::abort();
        state.PauseTiming();
        if (next->renderKeys().front().constData() != current.renderKeys().front().constData())
            state.SkipWithError("the first row was built again");
        current = std::move(next).value();
        state.ResumeTiming();
    }
    state.counters["rows"] = current.rowCount();
}
BENCHMARK(BM_RefreshAppendedTurn)->Unit(benchmark::kMillisecond);


// Answering every row's height of a freshly opened transcript: no rendering yet, so estimates and tool
// headers' line counts, as the list asks for them to size its content.
void BM_AllRowHeights(benchmark::State &state)
{
    const auto transcript = load();
    const auto cache = MessageRenderCache::create();
    const ChatRowHeights heights(cache);
    const QSet<QString> expanded;
    // The first pass also fills the tool headers' width cache.
    QElapsedTimer first;
    first.start();
    qreal firstTotal = 0;
    for (int row = 0; row < transcript.rowCount(); ++row)
        firstTotal += heights.heightOfRow(transcript, row, 800, expanded);
    benchmark::DoNotOptimize(firstTotal);
    state.counters["first_pass_ms"] = double(first.nsecsElapsed()) / 1e6;
    for (auto _ : state) {
        qreal total = 0;
        for (int row = 0; row < transcript.rowCount(); ++row)
            total += heights.heightOfRow(transcript, row, 800, expanded);
        benchmark::DoNotOptimize(total);
    }
    state.counters["rows"] = transcript.rowCount();
}
BENCHMARK(BM_AllRowHeights)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kestrune

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    kestrune::registerBundledFonts();
    // Written once, before anything is timed or measured.
    kestrune::session();
    return kestrune::bench::runBenchmarks(argc, argv);
}
