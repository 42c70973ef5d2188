/*
 * Times the grouping of chat messages into rows, the header and command texts derived from those
 * rows, and the price lookup by model name. Each benchmark builds its input before its timing
 * loop, so only the calls inside the loop are measured. The inputs are fixed and use no
 * randomness, which keeps runs comparable. Results pass through DoNotOptimize, since the compiler
 * could otherwise drop work whose result is unused.
 */
#include "model/model_pricing.h"
#include "model/tool_grouping.h"

#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

// A long agent session: mostly call/result pairs, with prose and thoughts now and then.
std::vector<ChatMessage> transcript(int messages)
{
    std::vector<ChatMessage> out;
    out.reserve(size_t(messages));
    for (int i = 0; i < messages; ++i) {
        const QString id = QStringLiteral("m%1").arg(i);
        ContentBlock block;
        MessageRole role = MessageRole::Assistant;
        // The last digit of i picks the kind: of every ten messages, 0 is prose, 5 is a thought,
        // 1, 3, 7 and 9 are calls, and 2, 4, 6 and 8 are results.
        switch (i % 10) {
        case 0:
            block.type = QStringLiteral("text");
            block.text = QStringLiteral("Let me look at the failing test first.");
            break;
        case 5:
            block.type = QStringLiteral("thinking");
            block.thinking = QStringLiteral("The cache is keyed by path, so a rename must invalidate both entries.");
            break;
        default:
            if (i % 2) {
                block.type = QStringLiteral("tool_use");
                // Multiples of three become Bash: 3 and 9 do, while 1 and 7 become Read.
                block.name = i % 3 ? QStringLiteral("Read") : QStringLiteral("Bash");
                block.input = AnyCodable(AnyCodable::Object{
                    {QStringLiteral("command"), AnyCodable(QStringLiteral("  rg -n   cache\n src/ "))}});
            } else {
                role = MessageRole::User;
                block.type = QStringLiteral("tool_result");
                block.toolUseId = id;
                block.content = MessageContent::text(QStringLiteral("ok"));
            }
        }
        // Adding i gives every message a later date than the one before, so list order and date
        // order agree.
        out.emplace_back(id, role, MessageContent::blocks({std::move(block)}), Date(1.7e9 + i));
    }
    return out;
}

void BM_Group(benchmark::State &state)
{
    const auto messages = transcript(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ToolGrouping::group(messages));
    // Counts messages, not the rows they are grouped into.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Group)->Arg(10'000);

// One assistant message of many alternating prose and call parts: every part becomes a row with its own id.
void BM_GroupOneMessageOfManyParts(benchmark::State &state)
{
    std::vector<ContentBlock> blocks;
    // Each pass adds two parts, so the argument should be even: 4000 gives 2000 prose parts and
    // 2000 calls, matching the item count below.
    for (int i = 0; i < state.range(0) / 2; ++i) {
        ContentBlock prose;
        prose.type = QStringLiteral("text");
        prose.text = QStringLiteral("Next step.");
        blocks.push_back(std::move(prose));
        ContentBlock call;
        call.type = QStringLiteral("tool_use");
        call.name = QStringLiteral("Read");
        blocks.push_back(std::move(call));
    }
    const std::vector<ChatMessage> messages{
        ChatMessage(QStringLiteral("m"), MessageRole::Assistant, MessageContent::blocks(std::move(blocks)), Date(1.7e9))};
    for (auto _ : state)
        benchmark::DoNotOptimize(ToolGrouping::group(messages));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GroupOneMessageOfManyParts)->Arg(4'000)->Unit(benchmark::kMillisecond);

void BM_HeaderAndCommand(benchmark::State &state)
{
    const auto rows = ToolGrouping::group(transcript(10'000));
    for (auto _ : state) {
        for (const auto &row : rows) {
            benchmark::DoNotOptimize(ToolGrouping::headerSummary(row));
            benchmark::DoNotOptimize(ToolGrouping::command(row));
        }
    }
    // The rate is per row, and one row covers both calls; the row count comes from the grouping
    // and need not be 10,000.
    state.SetItemsProcessed(state.iterations() * qint64(rows.size()));
}
BENCHMARK(BM_HeaderAndCommand);

void BM_PriceLookup(benchmark::State &state)
{
    const QString models[] = {QStringLiteral("claude-sonnet-4-5-20250929"), QStringLiteral("gpt-5.3-codex"),
                              QStringLiteral("us.anthropic.claude-haiku-4-5-20251001-v1:0"),
                              QStringLiteral("gemini-2.5-pro")};
    TokenUsage usage;
    usage.inputTokens = 1200;
    usage.outputTokens = 300;
    for (auto _ : state) {
        for (const auto &model : models)
            benchmark::DoNotOptimize(cost(usage, model));
    }
    // The 4 is the length of models and must change with it, or the reported rate is off.
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_PriceLookup);

} // namespace

BENCHMARK_MAIN();
