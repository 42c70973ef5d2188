// Continue's session listing reads one index and touches no session document while every entry carries its
// creation time: the cost of listing a store of 500 sessions in 10 workspaces, and of loading every one of
// their transcripts (documents of about 40 kB), with a warm file cache.
#include "store_benchmarks.h"

#include "model/provider_registry.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

namespace kestrune {
namespace {

// Sessions go to workspaces by number % kWorkspaces, which puts 50 in each.
constexpr int kSessions = 500;
constexpr int kWorkspaces = 10;
// A floor, not an exact size: the last turn is written whole and may pass it.
constexpr qsizetype kDocumentBytes = 40 * 1000;

QByteArray sessionId(int number)
{
    // Adding to a twelve-digit base keeps the last group at twelve digits without padding: session
    // 7 ends in 100000000007.
    return QByteArray("0000000-0000-0000-0000-") + QByteArray::number(100000000000LL + number);
}

// A session as the extension writes it: user turns as text blocks with context items beside them, answers
// as strings with code and escapes.
QByteArray sessionDocument(int number, qint64 &messages)
{
    QByteArray document = R"({"sessionId":")" + sessionId(number) + R"(","title":"Refactor step )"
        + QByteArray::number(number) + R"(","workspaceDirectory":"/srv/project-)"
        + QByteArray::number(number % kWorkspaces) + R"(","history":[)";
    // This text is already JSON-escaped, since it is pasted between quotes as it stands: the
    // backslashes left after C++ reads the literal form the JSON escapes for quotes and line
    // breaks.
    const QByteArray answer = QByteArray("Here is the change, with a \\\"quoted\\\" name.\\n```ts\\n"
                                         "const value = compute(input);\\n```\\n")
                                  .repeated(8);
    for (int turn = 0; document.size() < kDocumentBytes; ++turn) {
        if (turn > 0)
            document += ',';
        // The user item can end with a comma because an assistant item follows it in the same
        // round.
        document += R"({"message":{"role":"user","content":[{"type":"text","text":"Please refactor the parser, step )"
            + QByteArray::number(turn) + R"("}],"id":"u"},"contextItems":[],"editorState":{"type":"doc"}},)";
        document += R"({"message":{"role":"assistant","content":")" + answer
            + R"(","id":"a"},"contextItems":[],"isGatheringContext":false,"reasoning":{"active":false}})";
        // Adds to the caller's running total, which BM_ContinueLoadAll later compares with what
        // was loaded.
        messages += 2;
    }
    return document + "]}";
}

struct ContinueStore {
    bench::SyntheticStore files;
    qint64 messages = 0;
};

// The generator can return only a SyntheticStore, so the message count is kept in this shared
// object, where the load benchmark can read it.
ContinueStore &written()
{
    static ContinueStore store;
    return store;
}

// Meant to run once per process: paths, bytes and messages add up in the shared store, so a second
// run would count both stores together.
bench::SyntheticStore writeContinueStore(const QString &home)
{
    ContinueStore &store = written();
    store.files.home = home;
    const QString folder = home + QStringLiteral("/.continue/sessions");
    QDir().mkpath(folder);
    QByteArray index = "[";
    for (int number = 0; number < kSessions; ++number) {
        const QString path = folder + u'/' + QString::fromLatin1(sessionId(number)) + QStringLiteral(".json");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(sessionDocument(number, store.messages)) < 0)
            std::abort();
        store.files.sessionFiles.push_back(path);
        // Only session documents are counted, not the index, because this total becomes the
        // throughput of BM_ContinueLoadAll.
        store.files.bytes += file.size();
        if (number > 0)
            index += ',';
        // Id, title and workspace repeat what sessionDocument wrote for the same number. Creation
        // times are in milliseconds, one minute apart.
        index += R"({"sessionId":")" + sessionId(number) + R"(","title":"Refactor step )" + QByteArray::number(number)
            + R"(","dateCreated":")" + QByteArray::number(1712345678901LL + number * 60000LL)
            + R"(","workspaceDirectory":"/srv/project-)" + QByteArray::number(number % kWorkspaces) + R"("})";
    }
    QFile indexFile(folder + QStringLiteral("/sessions.json"));
    if (!indexFile.open(QIODevice::WriteOnly) || indexFile.write(index + "]") < 0)
        std::abort();
    return store.files;
}

const bench::GeneratedStore &store()
{
    // Built on the first call and shared by both benchmarks, which call it before their timed
    // loops so that writing the files is not measured.
    static const bench::GeneratedStore instance(writeContinueStore);
    return instance;
}

void BM_ContinueListAll(benchmark::State &state)
{
    const auto &generated = store();
    bench::Listed listed;
    for (auto _ : state)
        listed = bench::listEverything(Agent::ProviderType::ContinueDev, generated.store.home);
    state.counters["sessions"] = double(listed.sessions);
    // kIsRate divides by the elapsed time, so the value has to be the total over all iterations.
    state.counters["sessions/s"] = benchmark::Counter(double(listed.sessions) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    if (listed.sessions != kSessions || listed.projects != kWorkspaces)
        state.SkipWithError("not every session was listed");
}
BENCHMARK(BM_ContinueListAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContinueLoadAll(benchmark::State &state)
{
    const auto &generated = store();
    // The list must stay alive and unchanged while sessions is in use, because each entry points
    // to its project in here.
    const auto projects = Agent::makeProvider(Agent::ProviderType::ContinueDev, generated.store.home)->allProjects();
    std::vector<std::pair<const Agent::Project *, Agent::Session>> sessions;
    for (const auto &project : projects) {
        for (auto &session : project.loadSessions())
            sessions.emplace_back(&project, std::move(session));
    }
    qint64 messages = 0;
    for (auto _ : state) {
        // Starts again in each iteration, so the count checked below is that of one pass. A
        // transcript that fails to load adds 0 and makes the check fail.
        messages = 0;
        for (const auto &[project, session] : sessions) {
            const auto transcript = Agent::loadTranscript(session, *project);
            messages += transcript ? qint64(transcript.value().size()) : 0;
        }
    }
    state.SetBytesProcessed(state.iterations() * generated.store.bytes);
    state.counters["messages"] = double(messages);
    if (messages != written().messages)
        state.SkipWithError("not every message was loaded");
}
BENCHMARK(BM_ContinueLoadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kestrune

BENCHMARK_MAIN();
