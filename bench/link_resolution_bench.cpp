// Resolves message links over 1,000 candidate transcripts (50 projects of 20 sessions, 256 KiB each, all
// modified within the pruning window): the message in the transcript nearest in time, in the farthest
// one (every file read), and nowhere without a timestamp (every file read, nothing found). Each run asks
// for a message id not asked before, so the location cache never answers. The files are in the page
// cache once written: the figures are for a warm cache.

#include "links/transcript_link_resolution.h"
#include "scratch_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace kestrune;

namespace {

constexpr int kProjects = 50;
constexpr int kSessionsPerProject = 20;
constexpr qsizetype kTranscriptSize = 256 * 1024;
constexpr int kIdsPerMarkedFile = 5000;
constexpr double kLinkTime = 1'700'000'000;

struct Store {
    bench::ScratchFolder root;
    QString current;
};

void writeTranscript(const QString &path, const QByteArray &extra, double modified)
{
    static const QByteArray filler = [] {
        QByteArray line = R"({"type":"assistant","message":{"content":[{"type":"text","text":")";
        line += QByteArray(400, 'x');
        line += R"("}]},"origin":{"msg_id":"other"}})";
        line += '\n';
        QByteArray bytes;
        while (bytes.size() < kTranscriptSize)
            bytes += line;
        return bytes;
    }();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.write(filler);
    file.write(extra);
    file.flush();
    file.setFileTime(QDateTime::fromMSecsSinceEpoch(qint64(modified * 1000), Qt::UTC), QFileDevice::FileModificationTime);
}

QByteArray markedIds(const char *prefix)
{
    QByteArray bytes;
    for (int i = 0; i < kIdsPerMarkedFile; ++i)
        bytes += R"({"msg_id":")" + QByteArray(prefix) + QByteArray::number(i) + "\"}\n";
    return bytes;
}

const Store &store()
{
    static Store *const made = [] {
        auto *store = new Store;
        const QString projects = store->root.filePath(QStringLiteral("projects"));
        int index = 0;
        for (int p = 0; p < kProjects; ++p) {
            const QString folder = projects + QStringLiteral("/-srv-project-%1").arg(p);
            QDir().mkpath(folder);
            for (int s = 0; s < kSessionsPerProject; ++s, ++index) {
                // Every file within the window: the nearest 30 s after the link, the farthest hours after.
                const double modified = kLinkTime + 30 + index * 17.0;
                const bool nearest = index == 0;
                const bool farthest = index == kProjects * kSessionsPerProject - 1;
                writeTranscript(folder + QStringLiteral("/session-%1.jsonl").arg(s),
                                nearest ? markedIds("near-") : farthest ? markedIds("far-") : QByteArray(), modified);
            }
        }
        store->current = projects + QStringLiteral("/-srv-project-0/current.jsonl");
        writeTranscript(store->current, {}, kLinkTime);
        return store;
    }();
    return *made;
}

void resolveEach(benchmark::State &state, const char *prefix, bool timestamp, bool expectFound)
{
    const Store &files = store();
    int next = 0;
    for (auto _ : state) {
        TranscriptLink link;
        link.msgId = QString::fromLatin1(prefix) + QString::number(next++ % kIdsPerMarkedFile);
        if (timestamp)
            link.timestamp = Date(kLinkTime);
        const auto target = TranscriptLinks::resolve(link, files.current);
        if (target.has_value() != expectFound)
            state.SkipWithError("unexpected result");
    }
    state.counters["threads"] = QThread::idealThreadCount();
}

void BM_MessageInTheNearestTranscript(benchmark::State &state)
{
    resolveEach(state, "near-", true, true);
}
BENCHMARK(BM_MessageInTheNearestTranscript)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MessageInTheFarthestTranscript(benchmark::State &state)
{
    resolveEach(state, "far-", true, true);
}
BENCHMARK(BM_MessageInTheFarthestTranscript)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MessageNowhereWithoutTimestamp(benchmark::State &state)
{
    resolveEach(state, "missing-", false, false);
}
BENCHMARK(BM_MessageNowhereWithoutTimestamp)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
