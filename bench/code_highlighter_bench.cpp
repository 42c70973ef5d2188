// Highlighting speed per language over realistic sources from 1 KB to 1 MB, on one core.
#include "render/highlight/code_highlighter.h"

#include <QFile>

#include <benchmark/benchmark.h>

namespace {

using kestrune::CodeHighlighter;

// The sample folder is joined to the file name by the preprocessor, so KESTRUNE_HIGHLIGHT_SAMPLES
// has to expand to a string literal. An unreadable sample ends the whole run through qFatal.
QString readSample(const char *extension)
{
    QFile file(QStringLiteral(KESTRUNE_HIGHLIGHT_SAMPLES "/sample.%1").arg(QLatin1String(extension)));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return QString::fromUtf8(file.readAll());
}

// The sample repeated line by line until the code reaches size units; JSON samples become elements of
// one top-level array so the document stays valid.
QString codeOfSize(const char *extension, qsizetype size)
{
    const auto sample = readSample(extension);
    const bool json = qstrcmp(extension, "json") == 0;
    QString code = json ? QStringLiteral("[\n") : QString();
    // A JSON element is appended whole, so the text can pass size by about one sample.
    code.reserve(size + sample.size());
    while (code.size() < size) {
        if (json) {
            code += sample.trimmed();
            code += QStringLiteral(",\n");
            continue;
        }
        for (const auto line : QStringView(sample).split(u'\n')) {
            code += line;
            code += u'\n';
            // Stops inside the sample at the end of a line, so the 1 KB case does not take a whole
            // larger sample.
            if (code.size() >= size)
                break;
        }
    }
    if (json) {
        // Drops the ",\n" behind the last element: "[\n{},\n" ends as "[\n{}\n]\n". This needs at
        // least one element, or the opening bracket would be chopped instead.
        code.chop(2);
        code += QStringLiteral("\n]\n");
    }
    return code;
}

void highlightLanguage(benchmark::State &state, const char *extension, const char *language)
{
    const auto code = codeOfSize(extension, state.range(0));
    CodeHighlighter highlighter({.maxLength = code.size(), .time = std::chrono::seconds(60)});
    const auto warm = highlighter.highlight(code, QString::fromLatin1(language));  // makes the configuration
    if (!warm || warm->isEmpty()) {
        state.SkipWithError("nothing highlighted");
        return;
    }
    for (auto _ : state) {
        auto tokens = highlighter.highlight(code, QString::fromLatin1(language));
        benchmark::DoNotOptimize(tokens);
    }
    // The target size counts UTF-16 units, while throughput is reported in UTF-8 bytes, which are
    // more when the sample holds non-ASCII text.
    state.SetBytesProcessed(int64_t(state.iterations()) * code.toUtf8().size());
    state.counters["tokens"] = double(warm->size());
    state.SetComplexityN(state.range(0));
}

// Defines the benchmark function and registers it; the use supplies the last semicolon. Steps of 4
// from 1024 to 1048576 give six sizes.
#define KESTRUNE_HIGHLIGHT_BENCH(name, extension, language)                                          \
    void name(benchmark::State &state) { highlightLanguage(state, extension, language); }             \
    BENCHMARK(name)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN)

KESTRUNE_HIGHLIGHT_BENCH(Python, "py", "python");
KESTRUNE_HIGHLIGHT_BENCH(JavaScript, "js", "javascript");
KESTRUNE_HIGHLIGHT_BENCH(Rust, "rs", "rust");
KESTRUNE_HIGHLIGHT_BENCH(Go, "go", "go");
KESTRUNE_HIGHLIGHT_BENCH(Swift, "swift", "swift");
KESTRUNE_HIGHLIGHT_BENCH(Json, "json", "json");
KESTRUNE_HIGHLIGHT_BENCH(Shell, "sh", "bash");

} // namespace

BENCHMARK_MAIN();
