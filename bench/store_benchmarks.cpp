/*
 * Fixtures write synthetic data into a scratch folder and install the providers; the functions
 * after them are benchmark bodies that list a store, load a transcript whole or read its tail. The
 * loading and tail loops check what was read against what the generator wrote, and mark the run as
 * failed on a mismatch so that an incomplete read is not reported as a fast one. Set-up and
 * clean-up inside the loops run with the clock paused.
 */
#include "store_benchmarks.h"

#include "process_status.h"

#include "model/provider_registry.h"
#include "providers/registry/providers.h"
#include "providers/transcript_tail.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <malloc.h>
#include <unistd.h>

namespace kestrune::bench {

namespace {

void truncateTo(const QString &path, qint64 size)
{
    if (::truncate(QFile::encodeName(path).constData(), size) != 0)
        std::abort();
}

// Bytes the allocator has handed out and not taken back.
qint64 heapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    // Large blocks are mapped outside the arenas and counted only in hblkhd, so a transcript's big
    // buffers would be missed if uordblks stood alone.
    return qint64(info.uordblks + info.hblkhd);
}

} // namespace

// The initializer of store uses folder, so folder has to be declared before it in the class.
GeneratedStore::GeneratedStore(const std::function<SyntheticStore(const QString &home)> &write)
    : store(write(folder.filePath(QStringLiteral("home"))))
{
    installProviders();
}

Listed listEverything(Agent::ProviderType type, const QString &home)
{
    Listed listed;
    const auto provider = Agent::makeProvider(type, home);
    provider->projects([&](Agent::Project project) {
        ++listed.projects;
        listed.sessions += qint64(project.loadSessions().size());
    });
    return listed;
}

Listed listCold(benchmark::State &state, Agent::ProviderType type, const QString &scratch,
                const std::function<void(const QString &home, int run)> &makeHome)
{
    // Static, so numbering goes on when the library calls the benchmark again with more
    // iterations, and no run meets a path that was listed before.
    static int run = 0;
    Listed listed;
    for (auto _ : state) {
        state.PauseTiming();
        const QString home = scratch + QStringLiteral("/cold-%1").arg(++run);
        makeHome(home, run);
        state.ResumeTiming();

        listed = listEverything(type, home);

        state.PauseTiming();
        QDir(home).removeRecursively();
        state.ResumeTiming();
    }
    state.counters["projects"] = double(listed.projects);
    state.counters["sessions"] = double(listed.sessions);
    // The rate multiplies by the iterations before dividing by time: 1,000 sessions over 5
    // iterations in 2 seconds give 2,500 per second.
    state.counters["sessions/s"] =
        benchmark::Counter(double(listed.sessions), benchmark::Counter::kIsIterationInvariantRate);
    return listed;
}

Listed listWarm(benchmark::State &state, Agent::ProviderType type, const QString &home)
{
    // This untimed listing fills whatever the providers and the system cache, so the first timed
    // one is already warm.
    Listed listed = listEverything(type, home);
    for (auto _ : state)
        listed = listEverything(type, home);
    state.counters["sessions"] = double(listed.sessions);
    return listed;
}

TranscriptFile::TranscriptFile(const QString &fileName, QByteArray content, qint64 messageCount,
                               Agent::ProviderType kind, QString projectIdentifier)
    : path(folder.filePath(fileName)), bytes(std::move(content)), messages(messageCount), type(kind),
      projectId(std::move(projectIdentifier))
{
    writeFile(path, bytes);
    installProviders();
}

Agent::Session TranscriptFile::session() const
{
    QString id = path.mid(path.lastIndexOf(u'/') + 1);
    // The file name must end in ".jsonl": "abc.jsonl" gives "abc", while another ending would lose
    // part of the id.
    id.chop(6); // ".jsonl"
    return Agent::Session(std::nullopt, std::move(id), path, projectId, Date(0), type);
}

Agent::Project TranscriptFile::project() const
{
    return Agent::Project(projectId, QStringLiteral("/bench"));
}

void loadWhole(benchmark::State &state, const TranscriptFile &file)
{
    const auto session = file.session();
    const auto project = file.project();
    qint64 messages = 0;
    for (auto _ : state) {
        const auto loaded = Agent::loadTranscript(session, project);
        if (!loaded) {
            state.SkipWithError("the transcript could not be read");
            return;
        }
        // Assigned, not summed, because the check after the loop compares one load with the file.
        messages = qint64(loaded.value().size());
        benchmark::DoNotOptimize(loaded.value().data());
    }
    if (messages != file.messages)
        state.SkipWithError("the message count is not the generator's");
    state.SetBytesProcessed(state.iterations() * file.bytes.size());
    state.counters["messages"] = double(messages);
}

void loadWholeMemory(benchmark::State &state, const TranscriptFile &file)
{
    const auto session = file.session();
    const auto project = file.project();
    double retained = 0;
    double peak = 0;
    for (auto _ : state) {
        ::malloc_trim(0);
        // The baselines follow the trim, so free pages kept from the previous iteration do not
        // hide new growth, and precede the load they are subtracted from.
        const qint64 heapBefore = heapInUse();
        const qint64 residentBefore = processStatusBytes("VmRSS");
        // Resets the peak resident size to the current one (Linux 4.0 and later).
        std::ofstream("/proc/self/clear_refs") << "5";
        auto loaded = Agent::loadTranscript(session, project);
        if (!loaded || qint64(loaded.value().size()) != file.messages) {
            state.SkipWithError("the transcript did not load whole");
            return;
        }
        // Read while loaded still holds the messages: 25 MB more heap for a 10 MB file gives 2.5.
        retained = double(heapInUse() - heapBefore) / double(file.bytes.size());
        peak = double(processStatusBytes("VmHWM") - residentBefore) / double(file.bytes.size());
        state.PauseTiming();
        // Frees the messages off the clock, so the next baseline does not include them.
        loaded = Agent::MessagesResult(std::vector<ChatMessage>());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * file.bytes.size());
    // Memory per byte of the file: what the loaded messages keep, and the most the load held at once.
    state.counters["retainedPerFileByte"] = retained;
    state.counters["peakPerFileByte"] = peak;
}

void tailAfterAppend(benchmark::State &state, const TranscriptFile &file, const QByteArray &appended)
{
    const auto session = file.session();
    const auto whole = readTail(session, std::nullopt, 0, JSONLTail::ReadToEnd::Yes, JSONLTail::Final::No);
    if (!whole || !whole.value() || !whole.value()->cursor) {
        state.SkipWithError("no cursor after the whole read");
        return;
    }
    // One cursor serves every iteration because the file is cut back to this length each time.
    const JSONLCursor atEnd = *whole.value()->cursor;
    for (auto _ : state) {
        state.PauseTiming();
        // Without the cut the appended lines would pile up, and the second read would find four
        // messages instead of two.
        truncateTo(file.path, file.bytes.size());
        appendFile(file.path, appended);
        state.ResumeTiming();

        const auto tail = readTail(session, atEnd, 0, JSONLTail::ReadToEnd::Yes, JSONLTail::Final::No);
        if (!tail || !tail.value() || tail.value()->reset || tail.value()->committed.size() != 2) {
            state.SkipWithError("the tail read did not give the two appended messages");
            // Leaves the loop instead of returning, so the file still gets its original length
            // back below.
            break;
        }
    }
    truncateTo(file.path, file.bytes.size());
    state.SetBytesProcessed(state.iterations() * appended.size());
}

} // namespace kestrune::bench
