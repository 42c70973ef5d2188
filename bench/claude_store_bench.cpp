// Claude Code store on the hot paths: listing every project and session, loading a large transcript whole,
// and the refresh of an open chat after the agent appended a little.
#include "synthetic_store.h"

#include "model/provider_registry.h"
#include "providers/registry/providers.h"
#include "providers/transcript_tail.h"
#include "store/jsonl_tail.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <unistd.h>

namespace kestrune {
namespace {

constexpr qint64 kLargeTranscriptBytes = 50LL * 1000 * 1000;

// One store for the listing benchmarks: 20 projects of 25 sessions of about 256 KiB each (~125 MB).
struct ListingStore {
    QTemporaryDir folder;
    bench::SyntheticStore store;

    static ListingStore &shared()
    {
        static ListingStore instance;
        return instance;
    }

private:
    ListingStore()
    {
        const QString home = folder.filePath(QStringLiteral("home"));
        store = bench::writeClaudeStore(home, bench::ClaudeStoreShape{});
        installProviders();
    }
};

struct Listed {
    qint64 projects = 0;
    qint64 sessions = 0;
};

Listed listEverything(const QString &home)
{
    Listed listed;
    const auto provider = Agent::makeProvider(Agent::ProviderType::Claude, home);
    provider->projects([&](Agent::Project project) {
        ++listed.projects;
        listed.sessions += qint64(project.loadSessions().size());
    });
    return listed;
}

// The provider's caches (project folder names, folder lists, first prompts) live for the whole process and
// are never emptied, and they are keyed by path. A cold listing therefore gets a home of its own each time:
// project folders under new names, holding hard links to the same transcripts. The kernel's page cache stays
// warm, so this measures our work, not the disk.
QString freshHomeLinkedTo(const bench::SyntheticStore &store, const QString &home, int run)
{
    const QString suffix = QStringLiteral("-r%1").arg(run);
    for (qsizetype index = 0; index < store.projectFolders.size(); ++index) {
        const QString folder = home + QStringLiteral("/.claude/projects/") +
                               QFileInfo(store.projectFolders[index]).fileName() + suffix;
        if (!QDir().mkpath(folder))
            std::abort();
    }
    for (const QString &file : store.sessionFiles) {
        const QFileInfo info(file);
        const QString target = home + QStringLiteral("/.claude/projects/") + info.dir().dirName() + suffix +
                               QLatin1Char('/') + info.fileName();
        if (::link(QFile::encodeName(file).constData(), QFile::encodeName(target).constData()) != 0)
            std::abort();
    }
    return home;
}

void BM_ListAllCold(benchmark::State &state)
{
    auto &listing = ListingStore::shared();
    static int run = 0;
    Listed listed;
    for (auto _ : state) {
        state.PauseTiming();
        const QString home = listing.folder.filePath(QStringLiteral("cold-%1").arg(++run));
        freshHomeLinkedTo(listing.store, home, run);
        state.ResumeTiming();

        listed = listEverything(home);

        state.PauseTiming();
        QDir(home).removeRecursively();
        state.ResumeTiming();
    }
    if (listed.sessions != listing.store.sessionFiles.size())
        state.SkipWithError("not every session was listed");
    state.counters["projects"] = double(listed.projects);
    state.counters["sessions"] = double(listed.sessions);
    state.counters["sessions/s"] =
        benchmark::Counter(double(listed.sessions), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ListAllCold)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sidebar refresh with nothing changed: every folder list comes from the folder cache.
void BM_ListAllWarm(benchmark::State &state)
{
    auto &listing = ListingStore::shared();
    listEverything(listing.store.home);
    Listed listed;
    for (auto _ : state)
        listed = listEverything(listing.store.home);
    if (listed.sessions != listing.store.sessionFiles.size())
        state.SkipWithError("not every session was listed");
    state.counters["sessions"] = double(listed.sessions);
}
BENCHMARK(BM_ListAllWarm)->Unit(benchmark::kMillisecond);

// One transcript of 50 MB in a private temporary folder.
struct LargeTranscript {
    QTemporaryDir folder;
    QString path;
    QByteArray bytes;
    qint64 messageLines = 0;

    static LargeTranscript &shared()
    {
        static LargeTranscript instance;
        return instance;
    }

    [[nodiscard]] Agent::Session session() const
    {
        return Agent::Session(std::nullopt, QStringLiteral("large"), path, QStringLiteral("-bench"), Date(0),
                              Agent::ProviderType::Claude);
    }

private:
    LargeTranscript()
    {
        bytes = bench::claudeTranscript(1, kLargeTranscriptBytes, &messageLines);
        path = folder.filePath(QStringLiteral("large.jsonl"));
        bench::writeFile(path, bytes);
        installProviders();
    }
};

// The whole-transcript load (chat view opening a session, statistics, search): file read, lines, decoding.
void BM_LoadWholeTranscript(benchmark::State &state)
{
    auto &transcript = LargeTranscript::shared();
    const auto session = transcript.session();
    const Agent::Project project(QStringLiteral("-bench"), QStringLiteral("/bench"));
    qint64 messages = 0;
    for (auto _ : state) {
        const auto loaded = Agent::loadTranscript(session, project);
        if (!loaded) {
            state.SkipWithError("the transcript could not be read");
            return;
        }
        messages = qint64(loaded.value().size());
        benchmark::DoNotOptimize(loaded.value().data());
    }
    if (messages != transcript.messageLines)
        state.SkipWithError("the message count is not the generator's");
    state.SetBytesProcessed(state.iterations() * transcript.bytes.size());
    state.counters["messages"] = double(messages);
}
BENCHMARK(BM_LoadWholeTranscript)->Unit(benchmark::kMillisecond)->UseRealTime();

// One JSONLTail::read of the whole file into one buffer: how the prompt history reads, and the search indexer
// in 8 MiB steps (the whole load above streams through a reused buffer instead). On a virtual machine that
// hands freed memory back to its host, the first touch of each fresh buffer dominates this figure.
void BM_ReadWholeTranscriptBytes(benchmark::State &state)
{
    auto &transcript = LargeTranscript::shared();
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
    bench::appendJsonEscaped(text, "Now run the \"unit\" tests again — and show me only the failures, please.\n");
    QByteArray answer;
    bench::appendJsonEscaped(answer, QByteArray("All 214 tests pass now. The flaky one was the cursor test: it "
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
    auto &transcript = LargeTranscript::shared();
    const auto session = transcript.session();
    const auto whole = readTail(session, std::nullopt, 0, JSONLTail::ReadToEnd::Yes, JSONLTail::Final::No);
    if (!whole || !whole.value() || !whole.value()->cursor) {
        state.SkipWithError("no cursor after the whole read");
        return;
    }
    const JSONLCursor atEnd = *whole.value()->cursor;
    const QByteArray appended = smallAppend();
    for (auto _ : state) {
        state.PauseTiming();
        if (::truncate(QFile::encodeName(transcript.path).constData(), transcript.bytes.size()) != 0)
            std::abort();
        bench::appendFile(transcript.path, appended);
        state.ResumeTiming();

        const auto tail = readTail(session, atEnd, 0, JSONLTail::ReadToEnd::Yes, JSONLTail::Final::No);
        if (!tail || !tail.value() || tail.value()->reset || tail.value()->committed.size() != 2) {
            state.SkipWithError("the tail read did not give the two appended messages");
            break;
        }
    }
    if (::truncate(QFile::encodeName(transcript.path).constData(), transcript.bytes.size()) != 0)
        std::abort();
    state.SetBytesProcessed(state.iterations() * appended.size());
}
BENCHMARK(BM_TailAfterSmallAppend)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kestrune

BENCHMARK_MAIN();
