// Resuming a growing transcript from its cursor: the cost must follow the appended bytes, not the file.
// Bytes read are counted by the kernel (rchar of /proc/self/io), so nothing in the reader is instrumented.
#include "store/jsonl_tail.h"
#include "scratch_folder.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune {
namespace {

constexpr qint64 kFileSize = 100LL << 20;
constexpr qint64 kAppend = 1024;

// Bytes this process has asked read() and pread() for so far; the sampling read counts too, see readOverhead.
qint64 bytesRead()
{
    char text[1024];
    const int descriptor = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return 0;
    const ssize_t length = ::read(descriptor, text, sizeof text - 1);
    ::close(descriptor);
    if (length <= 0)
        return 0;
    text[length] = '\0';
    const char *rchar = std::strstr(text, "rchar: ");
    return rchar ? std::strtoll(rchar + 7, nullptr, 10) : 0;
}

qint64 readOverhead()
{
    const qint64 first = bytesRead();
    return bytesRead() - first;
}

QByteArray line(qint64 length, char fill)
{
    QByteArray bytes = "{\"type\":\"assistant\",\"text\":\"";
    bytes += QByteArray(length - bytes.size() - 3, fill);
    bytes += "\"}\n";
    return bytes;
}

// One 100 MiB transcript of 1 KiB lines, made once per run in a private temporary folder.
class Transcript {
public:
    static Transcript &shared()
    {
        static Transcript transcript;
        return transcript;
    }

    [[nodiscard]] const QString &path() const { return m_path; }

    // Back to the original 100 MiB, so that a run's appends do not pile up, and a cursor at its end.
    JSONLCursor rewind()
    {
        if (::truncate(QFile::encodeName(m_path).constData(), kFileSize) != 0)
            std::abort();
        JSONLTail::Chunk atEnd;
        atEnd.inode = m_inode;
        atEnd.end = kFileSize;
        return JSONLTail::cursor(atEnd, m_path, 0).value();
    }

private:
    Transcript() : m_path(m_folder.filePath("session.jsonl"))
    {
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        const QByteArray block = line(kAppend, 'x').repeated(1024);
        for (qint64 written = 0; written < kFileSize; written += block.size())
            file.write(block);
        file.close();
        const auto chunk = JSONLTail::read(m_path, std::nullopt, 1, JSONLTail::ReadToEnd::No, JSONLTail::Final::No);
        m_inode = chunk.value().inode;
    }

    bench::ScratchFolder m_folder;
    QString m_path;
    quint64 m_inode = 0;
};

void appendTo(const QString &path, const QByteArray &bytes)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (descriptor < 0 || ::write(descriptor, bytes.constData(), size_t(bytes.size())) != bytes.size())
        std::abort();
    ::close(descriptor);
}

// The live-reload cycle: the agent appends one line, the reader takes the new bytes and the next cursor.
void BM_ResumeAfterAppend(benchmark::State &state)
{
    auto &transcript = Transcript::shared();
    JSONLCursor cursor = transcript.rewind();
    const QByteArray appended = line(state.range(0), 'a');
    const qint64 overhead = readOverhead();
    qint64 committed = 0;
    const qint64 before = bytesRead();
    for (auto _ : state) {
        state.PauseTiming();
        appendTo(transcript.path(), appended);
        state.ResumeTiming();
        auto chunk = JSONLTail::read(transcript.path(), cursor, 0, JSONLTail::ReadToEnd::Yes, JSONLTail::Final::No);
        if (!chunk || chunk->reset)
            std::abort();
        committed += chunk->committed.size();
        cursor = JSONLTail::cursor(*chunk, transcript.path(), 0).value();
    }
    const qint64 read = bytesRead() - before - overhead;
    const double iterations = double(state.iterations());
    state.counters["file_MiB"] = double(cursor.offset) / double(1 << 20);
    state.counters["appended_B"] = double(committed) / iterations;
    state.counters["read_B"] = double(read) / iterations;
}
BENCHMARK(BM_ResumeAfterAppend)->Arg(kAppend)->Arg(16 << 10)->Iterations(5000);

// The same cycle when nothing was appended: a change notice that brought nothing new.
void BM_ResumeWithNothingNew(benchmark::State &state)
{
    auto &transcript = Transcript::shared();
    const JSONLCursor cursor = transcript.rewind();
    const qint64 overhead = readOverhead();
    const qint64 before = bytesRead();
    for (auto _ : state) {
        auto chunk = JSONLTail::read(transcript.path(), cursor, 0, JSONLTail::ReadToEnd::Yes, JSONLTail::Final::No);
        if (!chunk || !chunk->committed.isEmpty())
            std::abort();
        benchmark::DoNotOptimize(chunk->end);
    }
    state.counters["read_B"] = double(bytesRead() - before - overhead) / double(state.iterations());
}
BENCHMARK(BM_ResumeWithNothingNew);

// What the cursor saves: the whole file read again (a reset), all at once and in the indexer's 8 MiB passes.
void BM_ReadWholeFile(benchmark::State &state)
{
    auto &transcript = Transcript::shared();
    transcript.rewind();
    const qint64 step = state.range(0);
    const qint64 overhead = readOverhead();
    const qint64 before = bytesRead();
    for (auto _ : state) {
        std::optional<JSONLCursor> cursor;
        for (;;) {
            auto chunk =
                JSONLTail::read(transcript.path(), cursor, step, JSONLTail::ReadToEnd::No, JSONLTail::Final::No);
            if (!chunk)
                std::abort();
            benchmark::DoNotOptimize(chunk->committed.data());
            if (chunk->end >= chunk->size)
                break;
            cursor = JSONLTail::cursor(*chunk, transcript.path(), 0);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize);
    state.counters["read_B"] = double(bytesRead() - before - overhead) / double(state.iterations());
}
BENCHMARK(BM_ReadWholeFile)->Arg(0)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kestrune

BENCHMARK_MAIN();
