// Stores at their worst: a transcript of a gigabyte, a transcript that grows while it is read, an Aider history
// of thousands of sessions loaded one by one, and single messages of tens of megabytes. Each shows that the
// cost stays bounded: in time, in memory, or linear in the input.

#include "chat/chat_transcript.h"
#include "model/log_entry_conversion.h"
#include "model/provider_registry.h"
#include "providers/aider/aider_history.h"
#include "providers/registry/providers.h"
#include "providers/transcript_tail.h"
#include "render/chat_font_settings.h"
#include "render/message_render_cache.h"
#include "synthetic_store.h"
#include "bench_main.h"
#include "process_status.h"
#include "scratch_folder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace kestrune {
namespace {

constexpr qint64 kMegabyte = 1024 * 1024;

Agent::Session claudeSession(const QString &path)
{
    return Agent::Session(std::nullopt, QFileInfo(path).completeBaseName(), path, QStringLiteral("-bench"), Date(),
                          Agent::ProviderType::Claude);
}

// A Claude Code transcript of at least bytes, written in pieces so that the generator never holds it whole.
QString writeHugeTranscript(const QString &folder, qint64 bytes)
{
    const QString path = folder + QStringLiteral("/5e55a0a1-0000-4000-8000-00000000c001.jsonl");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    bench::ClaudeTranscriptWriter writer(11, "5e55a0a1-0000-4000-8000-00000000c001", "/home/dev/src/app");
    qint64 written = 0;
    QByteArray piece;
    while (written < bytes) {
        piece.clear();
        writer.appendAtLeast(piece, 8 * kMegabyte);
        if (file.write(piece) != piece.size())
            std::abort();
        written += piece.size();
    }
    return path;
}

// Opening a transcript of a gigabyte in the chat: only its last part is read, so time and memory are those of
// that part, not of the file.
void BM_OpenGigabyteTranscript(benchmark::State &state)
{
    bench::ScratchFolder folder;
    const QString path = writeHugeTranscript(folder.path(), state.range(0) * kMegabyte);
    const auto session = claudeSession(path);
    const Agent::Project project(QStringLiteral("-bench"), folder.path());
    int rows = 0;
    for (auto _ : state) {
        auto loaded = ChatTranscript::load(session, project);
        if (!loaded)
            std::abort();
        rows = loaded->rowCount();
    }
    state.counters["file_MB"] = double(QFileInfo(path).size()) / kMegabyte;
    state.counters["shown_MB"] = double(kTailWindow) / kMegabyte;
    // The process's peak so far (resetting the peak needs rights a container may not give): run this benchmark
    // alone (--benchmark_filter) to read it as the cost of the writer's pieces and the load.
    state.counters["process_peak_MB"] = double(processStatusBytes("VmHWM")) / kMegabyte;
    state.counters["rows"] = rows;
}
BENCHMARK(BM_OpenGigabyteTranscript)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(2);

// Reading a transcript of 42 MB while the agent appends to it at about 60 MB/s: the read ends at the size the
// file had when it began, however long the writer goes on.
void BM_ReadGrowingTranscript(benchmark::State &state)
{
    bench::ScratchFolder folder;
    const QString path = folder.filePath(QStringLiteral("5e55a0a1-0000-4000-8000-00000000c002.jsonl"));
    bench::writeFile(path, bench::claudeTranscript(12, 42 * kMegabyte));
    const QByteArray appended = bench::claudeTranscript(13, 6 * kMegabyte);
    std::atomic<bool> reading{true};
    std::thread writer([&] {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            std::abort();
        // 6 MB every 100 ms, until the reads are done (capped, so a read that never ends cannot fill the disk).
        for (int round = 0; reading && round < 3000; ++round) {
            file.write(appended);
            file.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    qint64 messages = 0;
    for (auto _ : state) {
        const auto tail = readTail(claudeSession(path), std::nullopt, 0, JSONLTail::ReadToEnd::Yes,
                                   JSONLTail::Final::No);
        if (!tail || !*tail)
            std::abort();
        messages = qint64((*tail)->committed.size());
    }
    reading = false;
    writer.join();
    state.counters["messages"] = double(messages);
    state.counters["file_MB_at_end"] = double(QFileInfo(path).size()) / kMegabyte;
}
BENCHMARK(BM_ReadGrowingTranscript)->Unit(benchmark::kMillisecond)->Iterations(3);

// Listing an Aider history of n sessions and loading each session's messages, as kestrune-dump --load-all
// does: each file is parsed once, so the cost grows with the file, not with its square.
void BM_AiderLoadEverySession(benchmark::State &state)
{
    bench::ScratchFolder home;
    const QString project = home.filePath(QStringLiteral("work/app"));
    QDir().mkpath(project);
    QByteArray history;
    for (qint64 index = 0; index < state.range(0); ++index) {
        history += "# aider chat started at 2024-05-01 09:" + QByteArray::number(index / 60 % 60).rightJustified(2, '0')
            + ':' + QByteArray::number(index % 60).rightJustified(2, '0') + '\n';
        history += "#### question " + QByteArray::number(index) + "\n\n" + QByteArray("answer line\n").repeated(400);
    }
    const QString path = project + QStringLiteral("/.aider.chat.history.md");
    bench::writeFile(path, history);
    qint64 messages = 0;
    for (auto _ : state) {
        // A new version of the file, as the first look at it after a change is.
        state.PauseTiming();
        bench::writeFile(path, history + "\n");
        state.ResumeTiming();
        const auto listing = AiderHistory::listing(path);
        if (!listing)
            std::abort();
        messages = 0;
        for (const auto &entry : listing.value()->entries) {
            const auto loaded = AiderHistory::messagesOfSession(path, entry.id);
            if (!loaded)
                std::abort();
            messages += qint64(loaded->size());
        }
    }
    state.counters["history_MB"] = double(history.size()) / kMegabyte;
    state.counters["messages"] = double(messages);
}
BENCHMARK(BM_AiderLoadEverySession)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Rendering one row of 50 MB: a plain message, a notice (Claude Code stores large shell output so) and a
// thinking row are all cut for display the same way.
void BM_RenderHugeRow(benchmark::State &state)
{
    const QString text = QStringLiteral("a line of output, as a long build log has them\n").repeated(50 * kMegabyte / 48);
    ChatMessage message = [&] {
        switch (state.range(0)) {
        case 0:
            return ChatMessage(QStringLiteral("m"), MessageRole::Assistant, MessageContent::text(text));
        case 1:
            return makeNotice(QStringLiteral("n"), std::nullopt, QStringLiteral("Output"), text,
                              QStringLiteral("terminal"), std::nullopt);
        default: {
            ContentBlock thinking;
            thinking.type = QStringLiteral("thinking");
            thinking.thinking = text;
            return ChatMessage(QStringLiteral("t"), MessageRole::Tool, MessageContent::blocks({thinking}));
        }
        }
    }();
    qint64 shown = 0;
    for (auto _ : state) {
        const auto rendering = MessageRenderCache::render(message, {}, std::nullopt);
        shown = rendering->attributed().length();
    }
    state.SetLabel(state.range(0) == 0 ? "message" : state.range(0) == 1 ? "notice" : "thinking");
    state.counters["shown_characters"] = double(shown);
}
BENCHMARK(BM_RenderHugeRow)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
} // namespace kestrune

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KESTRUNE_TESTING", "1", 0);
    QGuiApplication application(argc, argv);
    kestrune::registerBundledFonts();
    kestrune::installProviders();
    return kestrune::bench::runBenchmarks(argc, argv);
}
