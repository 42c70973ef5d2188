// Renders realistic assistant messages (prose, lists, a fenced code block, a table, inline code) from
// Markdown to message blocks, at 1 KiB, 64 KiB and 1 MiB, to show throughput and linear growth.
#include "render/chat_font_settings.h"
#include "render/markdown_renderer.h"
#include "bench_main.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// About one KiB of the kind of answer an agent writes.
QString section(int index)
{
    // Only the heading takes the index, so sections differ by their step number alone and the mix
    // of Markdown constructs stays the same at each message size.
    return QStringLiteral(
               "## Step %1: update the loader\n\n"
               "The **loader** reads `config.json` and calls `parse_entries()` for each line. It's \"fast\" -- "
               "but the cache in *src/cache.rs* is never cleared, so memory grows... See [the docs](https://example.com/docs).\n\n"
               "1. Open `src/loader.rs` and find `fn load`.\n"
               "2. Replace the `unwrap()` with proper error handling:\n"
               "   - return `Err(LoadError::Io)` on read failures;\n"
               "   - skip malformed lines.\n\n"
               "```rust\nfn load(path: &Path) -> Result<Vec<Entry>, LoadError> {\n"
               "    let text = fs::read_to_string(path).map_err(LoadError::Io)?;\n"
               "    Ok(text.lines().filter_map(parse_entry).collect())\n}\n```\n\n"
               "| File | Change | Lines |\n|:--|:--|--:|\n| `loader.rs` | error handling | 12 |\n"
               "| `cache.rs` | clear on reload | 4 |\n\n"
               "> Note: run `cargo test` afterwards; all 42 tests should pass.\n\n")
        .arg(index);
}

// Whole sections are appended until the length is reached, then the surplus is cut. One section is
// shorter than 1,024 characters, so the smallest message takes two and loses the end of the
// second.
QString message(qsizetype bytes)
{
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += section(i);
    // Counts UTF-16 units, which equal UTF-8 bytes here because the sections are pure ASCII. The
    // cut may fall inside a construct, such as a table row.
    text.truncate(bytes);
    return text;
}

void renderMarkdownMessage(benchmark::State &state)
{
    const QString text = message(state.range(0));
    const qsizetype utf8 = text.toUtf8().size();
    for (auto _ : state)
        benchmark::DoNotOptimize(kestrune::renderMarkdown(text));
    // Bytes per iteration times iterations lets the library report a rate; if cost grows linearly,
    // that rate stays about level from 1 KiB to 1 MiB.
    state.SetBytesProcessed(state.iterations() * utf8);
}
BENCHMARK(renderMarkdownMessage)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// The parser alone, with the same extensions and options and its own allocator: the floor under the above.
void parseMarkdownOnly(benchmark::State &state)
{
    // Must come before the lookups by name below, which find only registered extensions.
    cmark_gfm_core_extensions_ensure_registered();
    // Converted outside the timed loop, so only cmark's work is measured.
    const QByteArray utf8 = message(state.range(0)).toUtf8();
    for (auto _ : state) {
        // Extensions attach to one parser, so each iteration's new parser needs them again before
        // it is fed.
        cmark_parser *parser = cmark_parser_new(CMARK_OPT_SMART | CMARK_OPT_SOURCEPOS);
        for (const char *name : {"table", "strikethrough", "tasklist"})
            cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
        cmark_parser_feed(parser, utf8.constData(), std::size_t(utf8.size()));
        cmark_node *document = cmark_parser_finish(parser);
        benchmark::DoNotOptimize(document);
        // The finished tree belongs to the caller; freeing the parser does not release it.
        cmark_node_free(document);
        cmark_parser_free(parser);
    }
    state.SetBytesProcessed(state.iterations() * utf8.size());
}
BENCHMARK(parseMarkdownOnly)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Set before the application object, which picks its platform plugin on construction; the
    // final 0 keeps a value already in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    kestrune::registerBundledFonts();
    return kestrune::bench::runBenchmarks(argc, argv);
}
