// Gemini's session listing decodes every chat document whole (the title is the newest user message): the
// cost of listing a store of 200 chats of 1 MB each, reported in bytes per second with a warm file cache.
#include "store_benchmarks.h"

#include "model/agent.h"
#include "model/text_helpers.h"
#include "providers/gemini/gemini_chat.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

namespace kestrune {
namespace {

constexpr int kChats = 200;
constexpr qsizetype kChatBytes = 1000 * 1000;
constexpr int kProjects = 4;

// A chat as the agent writes it: user turns as lists of parts, long answers with escapes, some info rows.
QByteArray chatDocument(int number)
{
    QByteArray document = R"({"sessionId":"session-)" + QByteArray::number(number)
        + R"(","projectHash":"0000","startTime":"2025-03-14T09:00:00.000Z","lastUpdated":"2025-03-14T10:)"
        + QByteArray::number(10 + number % 50) + R"(:00.000Z","messages":[)";
    const QByteArray answer = QByteArray("Here is the change you asked for, with a \\\"quoted\\\" name and a path "
                                         "C:\\\\src\\\\app.ts.\\n```ts\\nconst value = compute(input);\\n```\\n")
                                  .repeated(12);
    for (int turn = 0; document.size() < kChatBytes; ++turn) {
        if (turn > 0)
            document += ',';
        const QByteArray stamp = R"(","timestamp":"2025-03-14T09:)" + QByteArray::number(10 + turn % 50) + R"(:00.000Z",)";
        document += R"({"id":"u-)" + QByteArray::number(turn) + stamp
            + R"("type":"user","content":[{"text":"Please refactor the parser in step )" + QByteArray::number(turn)
            + R"( and keep the tests green."}]},)";
        document += R"({"id":"g-)" + QByteArray::number(turn) + stamp + R"("type":"gemini","content":")" + answer
            + R"(","thoughts":[{"subject":"Plan","description":"Read the file first."}],"model":"gemini-2.5-pro"})";
        if (turn % 10 == 9)
            document += R"(,{"id":"i-)" + QByteArray::number(turn) + stamp + R"("type":"info","content":"Saved."})";
    }
    return document + "]}";
}

bench::SyntheticStore writeGeminiStore(const QString &home)
{
    bench::SyntheticStore store;
    store.home = home;
    for (int number = 0; number < kChats; ++number) {
        const QString folder = home + QStringLiteral("/.gemini/tmp/") + sha256Hex(QString::number(number % kProjects))
            + QStringLiteral("/chats");
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/session-%1.json").arg(number);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(chatDocument(number)) < 0)
            std::abort();
        store.sessionFiles.push_back(path);
        store.bytes += file.size();
    }
    return store;
}

const bench::GeneratedStore &store()
{
    static const bench::GeneratedStore instance(writeGeminiStore);
    return instance;
}

void BM_GeminiListAll(benchmark::State &state)
{
    const auto &generated = store();
    (void)bench::listEverything(Agent::ProviderType::Gemini, generated.store.home); // warms the file cache
    bench::Listed listed;
    for (auto _ : state)
        listed = bench::listEverything(Agent::ProviderType::Gemini, generated.store.home);
    state.SetBytesProcessed(state.iterations() * generated.store.bytes);
    state.counters["sessions"] = double(listed.sessions);
    if (listed.sessions != kChats || listed.projects != kProjects)
        state.SkipWithError("not every chat was listed");
}
BENCHMARK(BM_GeminiListAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same documents decoded from memory: the listing's cost without the file reads.
void BM_GeminiSummaryInMemory(benchmark::State &state)
{
    const QByteArray document = chatDocument(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(GeminiChat::summary(document, Agent::Session::kLastMessageLimit));
    state.SetBytesProcessed(state.iterations() * document.size());
}
BENCHMARK(BM_GeminiSummaryInMemory)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kestrune

BENCHMARK_MAIN();
