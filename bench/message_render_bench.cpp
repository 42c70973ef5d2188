// Rendering every display row of a long, real-looking transcript (prose, code, tool calls with large
// outputs, edits with diffs), and the cost of one tool output as it grows.

#include "model/tool_grouping.h"
#include "render/chat_font_settings.h"
#include "render/message_render_cache.h"
#include "render/tool_group_renderer.h"
#include "bench_main.h"

#include <QGuiApplication>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace kestrune {
namespace {

// Joins random words with spaces, or with a blank line about once in twelve, so the text falls
// into paragraphs. The list mixes Markdown, paths, links and non-Latin words to give the renderer
// varied spans. The caller's seeded generator makes the text the same in each run.
QString prose(QRandomGenerator &random, int words)
{
    static const char *const kWords[] = {"the", "render", "cache", "keeps", "**bold**", "message", "`inline`",
                                         "/usr/local/bin/tool", "https://example.com/a", "and", "a1b2c3d",
                                         "function", "returns", "*value*", "with", "ещё", "строка", "path"};
    QString text;
    for (int i = 0; i < words; ++i) {
        text += QLatin1String(i == 0 ? "" : random.bounded(12) == 0 ? "\n\n" : " ");
        text += QString::fromUtf8(kWords[random.bounded(int(std::size(kWords)))]);
    }
    return text;
}

// Adds whole lines until the text has at least the requested length, so it may overshoot by part
// of a line but never ends in the middle of one; zero gives an empty string. The lines are plain
// ASCII, so a UTF-16 unit equals a byte of UTF-8.
QString outputLines(QRandomGenerator &random, qsizetype bytes)
{
    QString text;
    // The extra 80 units leave room for the last line, which may run past the requested size.
    text.reserve(bytes + 80);
    int line = 0;
    while (text.size() < bytes)
        text += QStringLiteral("%1: drwxr-xr-x  staff  %2 src/module_%3/file_%1.cpp\n")
                    .arg(line++)
                    .arg(random.bounded(100000))
                    .arg(random.bounded(50));
    return text;
}

// The id must equal the toolUseId of the matching resultBlock, since that is the only link between
// a call and its output.
ContentBlock callBlock(const QString &name, const QString &id, AnyCodable::Object input)
{
    ContentBlock block;
    block.type = QStringLiteral("tool_use");
    block.name = name;
    block.id = id;
    block.input = AnyCodable(std::move(input));
    return block;
}

ContentBlock resultBlock(const QString &id, const QString &output)
{
    ContentBlock block;
    block.type = QStringLiteral("tool_result");
    block.toolUseId = id;
    block.content = MessageContent::text(output);
    return block;
}

// A transcript of `count` messages: user prompts, assistant answers with code, and runs of tool calls
// (Bash with outputs up to 40 KB, Read of whole files, Edit and Write), grouped into display rows.
struct Transcript {
    // The messages after grouping, so their number is not the number of messages generated.
    std::vector<ChatMessage> rows;
    // UTF-8 size of the prose, tool inputs and tool outputs; names, ids and JSON framing are left
    // out. It serves as the base of the throughput figure.
    qint64 bytes = 0;
};

// Built once, on the first call, and shared by the folded and the open run, so both render the
// same rows. Callers fetch it before their timed loop.
const Transcript &transcript()
{
    static const Transcript made = [] {
        // A fixed seed keeps the transcript identical from run to run. The draws share one
        // sequence, so one more or one fewer changes everything generated after it.
        QRandomGenerator random(7);
        std::vector<ChatMessage> messages;
        qint64 bytes = 0;
        // Of each five steps one is a prompt, one an answer and three are tool calls. A call adds
        // two messages, so 10,000 steps give 2,000 + 2,000 + 6,000 × 2 = 16,000 messages before
        // grouping.
        for (int i = 0; i < 10000; ++i) {
            const QString id = QString::number(i);
            const int kind = i % 5;
            if (kind == 0) {
                const QString text = prose(random, 30 + random.bounded(80));
                bytes += text.toUtf8().size();
                messages.emplace_back(id, MessageRole::User, MessageContent::text(text));
            } else if (kind == 1) {
                QString text = prose(random, 60 + random.bounded(200));
                // One answer in three carries a code block. outputLines ends with a line break,
                // which puts the closing fence on a line of its own.
                if (random.bounded(3) == 0)
                    text += QStringLiteral("\n\n```python\n") + outputLines(random, 600) + QStringLiteral("```\n");
                bytes += text.toUtf8().size();
                messages.emplace_back(id, MessageRole::Assistant, MessageContent::text(text));
            } else {
                AnyCodable::Object input;
                QString name;
                QString output;
                // The four tools are equally likely. Bash outputs range from 200 to 40,199
                // requested characters, while Edit and Write keep their bulk in the input and
                // return a short sentence.
                switch (random.bounded(4)) {
                case 0:
                    name = QStringLiteral("Bash");
                    input.emplace(QStringLiteral("command"), AnyCodable(QStringLiteral("ls -la src | head")));
                    output = outputLines(random, 200 + random.bounded(40000));
                    break;
                case 1:
                    name = QStringLiteral("Read");
                    input.emplace(QStringLiteral("file_path"), AnyCodable(QStringLiteral("/work/src/main.cpp")));
                    output = outputLines(random, 2000 + random.bounded(20000));
                    break;
                case 2:
                    name = QStringLiteral("Edit");
                    input.emplace(QStringLiteral("file_path"), AnyCodable(QStringLiteral("/work/src/a.py")));
                    // Both sides come from separate draws, so most lines differ and the diff has
                    // real work to do.
                    input.emplace(QStringLiteral("old_string"), AnyCodable(outputLines(random, 800)));
                    input.emplace(QStringLiteral("new_string"), AnyCodable(outputLines(random, 900)));
                    output = QStringLiteral("The file has been updated.");
                    break;
                default:
                    name = QStringLiteral("Write");
                    input.emplace(QStringLiteral("file_path"), AnyCodable(QStringLiteral("/work/src/new.js")));
                    input.emplace(QStringLiteral("content"), AnyCodable(outputLines(random, 3000)));
                    output = QStringLiteral("File created.");
                    break;
                }
                // Inputs without a text value count as zero.
                for (const auto &[key, value] : input)
                    bytes += value.text() ? value.text()->toUtf8().size() : 0;
                bytes += output.toUtf8().size();
                // Step 7 makes message "7" with call "c7" and message "7r" with the result for
                // "c7": the message ids stay distinct while the call ids match.
                messages.emplace_back(id, MessageRole::Assistant,
                                      MessageContent::blocks({callBlock(name, QStringLiteral("c") + id, input)}));
                messages.emplace_back(id + QStringLiteral("r"), MessageRole::User,
                                      MessageContent::blocks({resultBlock(QStringLiteral("c") + id, output)}));
            }
        }
        return Transcript{ToolGrouping::group(messages), bytes};
    }();
    return made;
}

// Every row, tool calls folded (as a transcript opens) or all open (the worst case).
void renderTranscript(benchmark::State &state)
{
    const Transcript &data = transcript();
    const bool open = state.range(0) != 0;
    // One entry per row, at the same index. They are worked out before the loop so that only
    // rendering is timed.
    std::vector<ToolCallKeys> openKeys;
    for (const ChatMessage &row : data.rows)
        openKeys.push_back(open ? ToolGroupRenderer::toggleKeys(row) : ToolCallKeys());
    for (auto _ : state) {
        for (std::size_t i = 0; i < data.rows.size(); ++i)
            benchmark::DoNotOptimize(MessageRenderCache::render(data.rows[i], openKeys[i], QStringLiteral("/work")));
    }
    state.SetBytesProcessed(state.iterations() * data.bytes);
    state.counters["rows"] = double(data.rows.size());
}
// Argument 0 is the folded transcript, 1 the open one. A single iteration already renders every
// row, and the three repetitions show how far the figure varies.
BENCHMARK(renderTranscript)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// One open Bash call whose output has state.range(0) bytes: the output limits keep it near constant.
void renderToolOutput(benchmark::State &state)
{
    QRandomGenerator random(3);
    const QString output = outputLines(random, state.range(0));
    AnyCodable::Object input;
    input.emplace(QStringLiteral("command"), AnyCodable(QStringLiteral("cat big.log")));
    // Call and result sit in one row, put together by hand, as this benchmark does not go through
    // ToolGrouping.
    const ChatMessage row(QStringLiteral("r"), MessageRole::Tool,
                          MessageContent::blocks({callBlock(QStringLiteral("Bash"), QStringLiteral("t"), input),
                                                  resultBlock(QStringLiteral("t"), output)}));
    // The key holds the id of the call block above, "t"; change the two together, or the call is
    // no longer the one opened.
    const ToolCallKeys open{QStringLiteral("call:t")};
    for (auto _ : state)
        benchmark::DoNotOptimize(MessageRenderCache::render(row, open, std::nullopt));
}
// The sizes are 65,536 and 10,485,760 characters, a factor of 160, which would show plainly if the
// cost followed the output's length.
BENCHMARK(renderToolOutput)->Arg(64 << 10)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kestrune

// The platform is chosen first, then the application is made, then the fonts are registered,
// because Qt's font database needs a running application object.
int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    kestrune::registerBundledFonts();
    return kestrune::bench::runBenchmarks(argc, argv);
}
