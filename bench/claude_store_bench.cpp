// Claude Code store on the hot paths: listing every project and session, loading a large transcript whole,
// and the refresh of an open chat after the agent appended a little.
#include "store_benchmarks.h"
#include "synthetic_store.h"

#include "base/json_writer.h"
#include "providers/registry/providers.h"
#include "store/jsonl_tail.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace kestrune {
namespace {

constexpr qint64 kLargeTranscriptBytes = 50LL * 1000 * 1000;
constexpr auto kClaude = Agent::ProviderType::Claude;

// One store for the listing benchmarks: 20 projects of 25 sessions of about 256 KiB each (~125 MB).
const bench::GeneratedStore &listingStore()
{
    static const bench::GeneratedStore instance(
        [](const QString &home) { return bench::writeClaudeStore(home, bench::ClaudeStoreShape{}); });
    return instance;
}

// The provider's caches (project folder names, folder lists, first prompts) live for the whole process and
// are never emptied, and they are keyed by path. A cold listing therefore gets a home of its own each time:
// project folders under new names, holding hard links to the same transcripts. The kernel's page cache stays
// warm, so this measures our work, not the disk.
void linkFreshHome(const bench::SyntheticStore &store, const QString &home, int run)
{
    const QString suffix = QStringLiteral("-r%1").arg(run);
    for (const QString &folder : store.projectFolders) {
        if (!QDir().mkpath(home + QStringLiteral("/.claude/projects/") + QFileInfo(folder).fileName() + suffix))
            std::abort();
    }
    for (const QString &file : store.sessionFiles) {
        const QFileInfo info(file);
        bench::linkFile(file, home + QStringLiteral("/.claude/projects/") + info.dir().dirName() + suffix
                                  + QLatin1Char('/') + info.fileName());
    }
}

void BM_ListAllCold(benchmark::State &state)
{
    auto &listing = listingStore();
    const auto listed = bench::listCold(state, kClaude, listing.folder.path(), [&](const QString &home, int run) {
        linkFreshHome(listing.store, home, run);
    });
    if (listed.sessions != listing.store.sessionFiles.size())
        state.SkipWithError("not every session was listed");
}
BENCHMARK(BM_ListAllCold)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sidebar refresh with nothing changed: every folder list comes from the folder cache.
void BM_ListAllWarm(benchmark::State &state)
{
    auto &listing = listingStore();
    if (bench::listWarm(state, kClaude, listing.store.home).sessions != listing.store.sessionFiles.size())
        state.SkipWithError("not every session was listed");
}
BENCHMARK(BM_ListAllWarm)->Unit(benchmark::kMillisecond);

// One transcript of 50 MB.
const bench::TranscriptFile &largeTranscript()
{
    static const bench::TranscriptFile file = [] {
        qint64 messages = 0;
        QByteArray bytes = bench::claudeTranscript(1, kLargeTranscriptBytes, &messages);
        return bench::TranscriptFile(QStringLiteral("large.jsonl"), std::move(bytes), messages, kClaude,
                                     QStringLiteral("-bench"));
    }();
    return file;
}

void BM_LoadWholeTranscript(benchmark::State &state)
{
    bench::loadWhole(state, largeTranscript());
}
BENCHMARK(BM_LoadWholeTranscript)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadWholeTranscriptMemory(benchmark::State &state)
{
    bench::loadWholeMemory(state, largeTranscript());
}
BENCHMARK(BM_LoadWholeTranscriptMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The hostile extreme: one assistant line of 50 MB made of one-character text blocks (about 1.7 million).
const bench::TranscriptFile &tinyBlocksTranscript()
{
    static const bench::TranscriptFile file = [] {
        const QByteArray block = R"({"type":"text","text":"a"},)";
        const qint64 count = kLargeTranscriptBytes / block.size();
        QByteArray line = R"({"type":"assistant","uuid":"u-1","timestamp":"2025-06-30T10:00:04.000Z",)"
                          R"("message":{"role":"assistant","content":[)";
        line.reserve(line.size() + count * block.size() + 64);
        for (qint64 i = 0; i < count; ++i)
            line += block;
        line.chop(1);
        line += "]}}\n";
        return bench::TranscriptFile(QStringLiteral("tiny-blocks.jsonl"), std::move(line), 1, kClaude,
                                     QStringLiteral("-bench"));
    }();
    return file;
}

void BM_LoadManyTinyBlocksMemory(benchmark::State &state)
{
    bench::loadWholeMemory(state, tinyBlocksTranscript());
}
BENCHMARK(BM_LoadManyTinyBlocksMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One JSONLTail::read of the whole file into one buffer: how the prompt history reads, and the search indexer
// in 8 MiB steps (the whole load above streams through a reused buffer instead). On a virtual machine that
// hands freed memory back to its host, the first touch of each fresh buffer dominates this figure.
void BM_ReadWholeTranscriptBytes(benchmark::State &state)
{
    const auto &transcript = largeTranscript();
    for (auto _ : state) {
        auto chunk = JSONLTail::read(transcript.path, std::nullopt, 0, JSONLTail::ReadToEnd::Yes, JSONLTail::Final::No);
        if (!chunk) {
            state.SkipWithError("the transcript could not be read");
            return;
        }
        benchmark::DoNotOptimize(chunk.value().committed.constData());
    }
    state.SetBytesProcessed(state.iterations() * transcript.bytes.size());
}
BENCHMARK(BM_ReadWholeTranscriptBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// A prompt and its answer, as the agent appends them while the chat is open (about 1.5 KB).
QByteArray smallAppend()
{
    QByteArray text;
    appendJsonEscaped(text, "Now run the \"unit\" tests again — and show me only the failures, please.\n");
    QByteArray answer;
    appendJsonEscaped(answer, QByteArray("All 214 tests pass now. The flaky one was the cursor test: it "
                                         "compared file sizes before the writer had flushed.\n\n").repeated(8)
                                  .toStdString());
    return R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/home/dev/src/bench",)"
           R"("sessionId":"0f0e0d0c-0b0a-4908-8706-050403020100","version":"2.0.14","gitBranch":"main","type":"user",)"
           R"("message":{"role":"user","content":")" + text + R"("},"uuid":"11111111-2222-4333-8444-555555555555",)"
           R"("timestamp":"2025-06-30T10:00:00.000Z"})" "\n"
           R"({"parentUuid":"11111111-2222-4333-8444-555555555555","isSidechain":false,"userType":"external",)"
           R"("cwd":"/home/dev/src/bench","sessionId":"0f0e0d0c-0b0a-4908-8706-050403020100","version":"2.0.14",)"
           R"("gitBranch":"main","message":{"model":"claude-sonnet-4-5-20250929","id":"msg_01AbC","type":"message",)"
           R"("role":"assistant","content":[{"type":"text","text":")" + answer + R"("}],"stop_reason":"end_turn",)"
           R"("usage":{"input_tokens":4,"output_tokens":210,"cache_read_input_tokens":120000}},"type":"assistant",)"
           R"("uuid":"66666666-7777-4888-8999-000000000000","timestamp":"2025-06-30T10:00:04.000Z"})" "\n";
}

// The refresh of an open chat after the agent appended a prompt and its answer: a status call, the cursor
// check and the new lines only, whatever the size of the transcript before them.
void BM_TailAfterSmallAppend(benchmark::State &state)
{
    bench::tailAfterAppend(state, largeTranscript(), smallAppend());
}
BENCHMARK(BM_TailAfterSmallAppend)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kestrune

BENCHMARK_MAIN();
