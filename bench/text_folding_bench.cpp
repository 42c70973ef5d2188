// Case folding, markup stripping and byte search over a few MB of chat text, one core.
#include "model/byte_search.h"
#include "model/line_split.h"
#include "model/text_folding.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string_view>

namespace kestrune {
namespace {

enum class Script { Mixed, Cyrillic, Chinese };

// Deterministic text like a working session: mostly English prose and code, with accents, arrows, emoji,
// a little Markdown, and for the other scripts mostly words of that script.
QByteArray makeText(Script script, qsizetype targetBytes)
{
    static constexpr std::string_view kMixed[] = {
        "The", "function", "Returns", "a", "value", "when", "called", "with", "État", "index", "→", "File",
        "src/main.cpp", "{", "}", "\"quoted\"", "**bold**", "`code`", "HTTP", "README.md", "naïve", "😀",
        "Über", "std::vector<int>", "line\n", "\t"};
    static constexpr std::string_view kCyrillic[] = {"Привет", "мир", "Функция", "возвращает", "значение",
                                                     "ЁЖ", "файл", "src/main.cpp", "line\n", "и"};
    static constexpr std::string_view kChinese[] = {"你好", "世界", "函数", "返回", "一个", "值", "文件",
                                                    "src/main.cpp", "line\n", "ＡＢＣ"};
    const std::string_view *words = kMixed;
    size_t count = std::size(kMixed);
    if (script == Script::Cyrillic) {
        words = kCyrillic;
        count = std::size(kCyrillic);
    } else if (script == Script::Chinese) {
        words = kChinese;
        count = std::size(kChinese);
    }
    std::mt19937 random(42);
    QByteArray out;
    out.reserve(targetBytes + 64);
    while (out.size() < targetBytes) {
        const auto word = words[random() % count];
        out.append(word.data(), qsizetype(word.size()));
        out.append(' ');
    }
    return out;
}

constexpr qsizetype kTextBytes = 4 << 20;

void BM_LowerInPlace(benchmark::State &state)
{
    const QByteArray text = makeText(Script(state.range(0)), kTextBytes);
    QByteArray work(text.size(), Qt::Uninitialized);
    for (auto _ : state) {
        // A fresh copy each time, so every round lowers the capitals; the copy is in the figure.
        std::memcpy(work.data(), text.constData(), size_t(text.size()));
        TextFolding::lowerInPlace(work);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_LowerInPlace)->ArgName("script")->Arg(int(Script::Mixed))->Arg(int(Script::Cyrillic))
    ->Arg(int(Script::Chinese))->Unit(benchmark::kMillisecond);

void BM_LoweredFromQString(benchmark::State &state)
{
    const QByteArray bytes = makeText(Script::Mixed, kTextBytes);
    const QString text = QString::fromUtf8(bytes);
    for (auto _ : state) {
        const QByteArray lowered = TextFolding::lowered(text);
        benchmark::DoNotOptimize(lowered.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_LoweredFromQString)->Unit(benchmark::kMillisecond);

void BM_StripInlineMarkup(benchmark::State &state)
{
    const QString text = QString::fromUtf8(makeText(Script::Mixed, kTextBytes));
    for (auto _ : state) {
        const QString stripped = TextFolding::stripInlineMarkup(text);
        benchmark::DoNotOptimize(stripped.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}
BENCHMARK(BM_StripInlineMarkup)->Unit(benchmark::kMillisecond);

// The worst case for a scanner: a needle that never occurs, so every byte is looked at.
void BM_RangeOfBytesWholeBuffer(benchmark::State &state)
{
    const QByteArray text = makeText(Script::Mixed, kTextBytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(rangeOfBytes(text, "\"session_meta\""));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_RangeOfBytesWholeBuffer)->Unit(benchmark::kMillisecond);

// The log scanners' prefilter: three needles in the first 160 bytes of every line.
void BM_RangeOfBytesLinePrefixes(benchmark::State &state)
{
    const QByteArray text = makeText(Script::Mixed, kTextBytes);
    const auto lines = splitJSONLLines(text);
    size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const QByteArrayView line : lines) {
            const QByteArrayView prefix = line.first(std::min<qsizetype>(line.size(), 160));
            if (rangeOfBytes(prefix, "\"token_count\"") || rangeOfBytes(prefix, "README")
                || rangeOfBytes(prefix, "\"turn_context\""))
                ++hits;
        }
        benchmark::DoNotOptimize(hits);
    }
    int64_t scanned = 0;
    for (const QByteArrayView line : lines)
        scanned += std::min<qsizetype>(line.size(), 160);
    state.SetBytesProcessed(int64_t(state.iterations()) * scanned);
    state.counters["lines"] = double(lines.size());
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_RangeOfBytesLinePrefixes)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kestrune

BENCHMARK_MAIN();
