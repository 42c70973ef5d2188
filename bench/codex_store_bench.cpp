// Codex store on the hot paths: listing every project and session, loading a large rollout whole, its usage,
// and the refresh of an open chat after the agent appended a turn.
#include "synthetic_store.h"

#include "model/provider_registry.h"
#include "providers/codex/codex_transcript_parser.h"
#include "providers/registry/providers.h"
#include "providers/transcript_tail.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace kestrune {
namespace {

using namespace std::string_view_literals;

constexpr qint64 kLargeRolloutBytes = 50LL * 1000 * 1000;
constexpr int kProjects = 10;
constexpr int kSessionsPerProject = 30;
constexpr qint64 kSessionBytes = 256 * 1024;

constexpr std::array kWords = {
    "the"sv,    "cursor"sv, "reader"sv,  "file"sv,   "offset"sv, "test"sv,   "fails"sv,   "when"sv,  "a"sv,
    "line"sv,   "is"sv,     "longer"sv,  "than"sv,   "buffer"sv, "so"sv,     "we"sv,      "grow"sv,  "it"sv,
    "and"sv,    "retry"sv,  "parser"sv,  "skips"sv,  "bad"sv,    "input"sv,  "without"sv, "copy"sv,  "of"sv,
    "bytes"sv,  "session"sv, "project"sv, "folder"sv, "refresh"sv, "cache"sv, "stamp"sv,  "size"sv, "écrit"sv,
};

// Prose of about length bytes, words drawn from a small vocabulary (with a non-ASCII one).
QByteArray prose(bench::Random &random, qint64 length)
{
    QByteArray text;
    text.reserve(length + 16);
    while (text.size() < length) {
        const std::string_view word = kWords[size_t(random.between(0, qint64(kWords.size()) - 1))];
        text.append(word.data(), qsizetype(word.size()));
        text += random.chance(0.08) ? ".\n" : " ";
    }
    return text;
}

QByteArray escaped(const QByteArray &text)
{
    QByteArray out;
    bench::appendJsonEscaped(out, std::string_view(text.constData(), size_t(text.size())));
    return out;
}

// Tool output is mostly small; a few outputs are whole files or long logs.
qint64 toolOutputLength(bench::Random &random)
{
    const qint64 roll = random.between(0, 99);
    if (roll < 65)
        return random.between(200, 2000);
    if (roll < 92)
        return random.between(2000, 30000);
    return random.between(50000, 300000);
}

// Writes one rollout as the agent does: the meta line with its long instructions, the injected context, then
// turns of prompt, reasoning, tool calls with their output, patches, the answer and the events around them.
class CodexRolloutWriter {
public:
    CodexRolloutWriter(quint64 seed, QByteArray workingFolder)
        : m_random(seed), m_workingFolder(std::move(workingFolder)), m_seconds(1'740'000'000 + qint64(seed % 1000) * 86400)
    {
    }

    void appendHeader(QByteArray &out)
    {
        line(out, "session_meta", R"({"id":")" + m_random.uuid() + R"(","cwd":")" + escaped(m_workingFolder)
                                      + R"(","originator":"codex_cli_rs","cli_version":"0.46.0","base_instructions":{"text":")"
                                      + escaped(prose(m_random, 12000)) + "\"}}");
        message(out, "developer", "input_text", "<permissions instructions>\nsandboxed\n</permissions instructions>");
        message(out, "user", "input_text", "# AGENTS.md instructions for " + m_workingFolder + "\n\n" + prose(m_random, 1500));
        message(out, "user", "input_text",
                "<environment_context>\n  <cwd>" + m_workingFolder + "</cwd>\n  <shell>zsh</shell>\n</environment_context>");
    }

    void appendTurn(QByteArray &out)
    {
        line(out, "turn_context", R"({"cwd":")" + escaped(m_workingFolder)
                                      + R"(","approval_policy":"on-request","model":"gpt-5-codex","effort":"medium"})");
        const QByteArray prompt = prose(m_random, m_random.between(30, 600));
        message(out, "user", "input_text", prompt);
        ++m_messages;
        line(out, "event_msg", R"({"type":"user_message","message":")" + escaped(prompt) + R"(","images":[]})");
        const int calls = int(m_random.between(1, 6));
        for (int call = 0; call < calls; ++call) {
            line(out, "response_item", R"({"type":"reasoning","summary":[{"type":"summary_text","text":"**)"
                                           + escaped(prose(m_random, 40)) + R"(**"}],"content":null,"encrypted_content":")"
                                           + QByteArray(m_random.between(500, 3000), 'Q') + "\"}");
            const QByteArray callId = "call_" + m_random.uuid().left(24);
            if (m_random.chance(0.2)) {
                line(out, "response_item", R"({"type":"custom_tool_call","status":"completed","call_id":")" + callId
                                               + R"(","name":"apply_patch","input":")"
                                               + escaped("*** Begin Patch\n*** Update File: src/a.c\n@@\n-"
                                                         + prose(m_random, 200) + "\n+" + prose(m_random, 200)
                                                         + "\n*** End Patch")
                                               + "\"}");
                line(out, "response_item", R"({"type":"custom_tool_call_output","call_id":")" + callId
                                               + R"(","output":"{\"output\":\"Success.\"}"})");
            } else {
                line(out, "response_item", R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"rg\",\"cursor\"]}","call_id":")"
                                               + callId + "\"}");
                line(out, "response_item", R"({"type":"function_call_output","call_id":")" + callId + R"(","output":")"
                                               + escaped(prose(m_random, toolOutputLength(m_random))) + "\"}");
            }
            tokenCount(out);
        }
        const QByteArray answer = prose(m_random, m_random.between(100, 3000));
        message(out, "assistant", "output_text", answer);
        ++m_messages;
        line(out, "event_msg", R"({"type":"agent_message","message":")" + escaped(answer) + "\"}");
        tokenCount(out);
    }

    void appendAtLeast(QByteArray &out, qint64 bytes)
    {
        const qint64 goal = out.size() + bytes;
        while (out.size() < goal)
            appendTurn(out);
    }

    [[nodiscard]] qint64 messages() const { return m_messages; }

private:
    void line(QByteArray &out, std::string_view type, const QByteArray &payload)
    {
        m_seconds += m_random.between(0, 3);
        out += R"({"timestamp":")"
            + QDateTime::fromSecsSinceEpoch(m_seconds, Qt::UTC).toString(Qt::ISODate).toUtf8().chopped(1)
            + QByteArray::number(m_random.between(100, 999)).prepend('.') + R"(Z","type":")"
            + QByteArray(type.data(), qsizetype(type.size())) + R"(","payload":)" + payload + "}\n";
    }

    void message(QByteArray &out, const char *role, const char *blockType, const QByteArray &text)
    {
        line(out, "response_item", QByteArray(R"({"type":"message","role":")") + role + R"(","content":[{"type":")"
                                       + blockType + R"(","text":")" + escaped(text) + "\"}]}");
    }

    void tokenCount(QByteArray &out)
    {
        const QByteArray counts = R"({"input_tokens":)" + QByteArray::number(m_random.between(5000, 200000))
                                  + R"(,"cached_input_tokens":)" + QByteArray::number(m_random.between(0, 5000))
                                  + R"(,"output_tokens":)" + QByteArray::number(m_random.between(10, 3000)) + "}";
        line(out, "event_msg", R"({"type":"token_count","info":{"total_token_usage":)" + counts
                                   + R"(,"last_token_usage":)" + counts + R"(,"model_context_window":272000}})");
    }

    bench::Random m_random;
    QByteArray m_workingFolder;
    qint64 m_seconds;
    qint64 m_messages = 0;
};

QByteArray rollout(quint64 seed, const QByteArray &workingFolder, qint64 bytes, qint64 *messages = nullptr)
{
    CodexRolloutWriter writer(seed, workingFolder);
    QByteArray out;
    out.reserve(bytes + 512 * 1024);
    writer.appendHeader(out);
    writer.appendAtLeast(out, bytes);
    if (messages)
        *messages = writer.messages();
    return out;
}

// kProjects working folders of kSessionsPerProject rollouts each, in date folders as the agent keeps them.
struct ListingStore {
    QTemporaryDir folder;
    QString home = folder.filePath(QStringLiteral("home"));
    QStringList files;
    qint64 bytes = 0;

    static ListingStore &shared()
    {
        static ListingStore instance;
        return instance;
    }

private:
    ListingStore()
    {
        quint64 seed = 1;
        for (int project = 0; project < kProjects; ++project) {
            const QByteArray workingFolder = "/home/dev/src/project-" + QByteArray::number(project);
            for (int session = 0; session < kSessionsPerProject; ++session, ++seed) {
                bench::Random size(seed);
                const QByteArray bytes = rollout(seed, workingFolder, size.between(kSessionBytes / 4, kSessionBytes * 7 / 4));
                const QString path = home + QStringLiteral("/.codex/sessions/2025/%1/%2/rollout-%3.jsonl")
                                                .arg(1 + session % 12, 2, 10, QChar(u'0'))
                                                .arg(1 + project, 2, 10, QChar(u'0'))
                                                .arg(seed);
                bench::writeFile(path, bytes);
                files << path;
                this->bytes += bytes.size();
            }
        }
        installProviders();
    }
};

struct Listed {
    qint64 projects = 0;
    qint64 sessions = 0;
};

Listed listEverything(const QString &home)
{
    Listed listed;
    const auto provider = Agent::makeProvider(Agent::ProviderType::Openai, home);
    provider->projects([&](Agent::Project project) {
        ++listed.projects;
        listed.sessions += qint64(project.loadSessions().size());
    });
    return listed;
}

// The working-folder, title and first-prompt caches are keyed by path and never emptied, so a cold listing
// gets a home of its own each time, of hard links to the same rollouts: our work is measured, not the disk.
void linkFreshHome(const ListingStore &store, const QString &home)
{
    const QString from = store.home + QStringLiteral("/.codex/sessions/");
    for (const QString &file : store.files) {
        const QString target = home + QStringLiteral("/.codex/sessions/") + file.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).path())
            || ::link(QFile::encodeName(file).constData(), QFile::encodeName(target).constData()) != 0)
            std::abort();
    }
}

void BM_CodexListAllCold(benchmark::State &state)
{
    auto &store = ListingStore::shared();
    static int run = 0;
    Listed listed;
    for (auto _ : state) {
        state.PauseTiming();
        const QString home = store.folder.filePath(QStringLiteral("cold-%1").arg(++run));
        linkFreshHome(store, home);
        state.ResumeTiming();

        listed = listEverything(home);

        state.PauseTiming();
        QDir(home).removeRecursively();
        state.ResumeTiming();
    }
    if (listed.sessions != store.files.size() || listed.projects != kProjects)
        state.SkipWithError("not every session was listed in its project");
    state.counters["sessions"] = double(listed.sessions);
    state.counters["sessions/s"] =
        benchmark::Counter(double(listed.sessions), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CodexListAllCold)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sidebar refresh with nothing changed: folders and titles come from the stamp caches.
void BM_CodexListAllWarm(benchmark::State &state)
{
    auto &store = ListingStore::shared();
    listEverything(store.home);
    Listed listed;
    for (auto _ : state)
        listed = listEverything(store.home);
    if (listed.sessions != store.files.size())
        state.SkipWithError("not every session was listed");
    state.counters["sessions"] = double(listed.sessions);
}
BENCHMARK(BM_CodexListAllWarm)->Unit(benchmark::kMillisecond);

// One rollout of 50 MB in a private temporary folder.
struct LargeRollout {
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("rollout-large.jsonl"));
    QByteArray bytes;
    qint64 messages = 0;

    static LargeRollout &shared()
    {
        static LargeRollout instance;
        return instance;
    }

    [[nodiscard]] Agent::Session session() const
    {
        return Agent::Session(std::nullopt, QStringLiteral("rollout-large"), path, QStringLiteral("/bench"), Date(0),
                              Agent::ProviderType::Openai);
    }

private:
    LargeRollout()
    {
        bytes = rollout(7, "/home/dev/src/bench", kLargeRolloutBytes, &messages);
        bench::writeFile(path, bytes);
        installProviders();
    }
};

// The whole-transcript load: file read, lines, decoding, numbering.
void BM_CodexLoadWholeRollout(benchmark::State &state)
{
    auto &large = LargeRollout::shared();
    const auto session = large.session();
    const Agent::Project project(QStringLiteral("/bench"), QStringLiteral("/bench"));
    qint64 messages = 0;
    for (auto _ : state) {
        const auto loaded = Agent::loadTranscript(session, project);
        if (!loaded) {
            state.SkipWithError("the rollout could not be read");
            return;
        }
        messages = qint64(loaded.value().size());
        benchmark::DoNotOptimize(loaded.value().data());
    }
    if (messages != large.messages)
        state.SkipWithError("the message count is not the generator's");
    state.SetBytesProcessed(state.iterations() * large.bytes.size());
    state.counters["messages"] = double(messages);
}
BENCHMARK(BM_CodexLoadWholeRollout)->Unit(benchmark::kMillisecond)->UseRealTime();

// The statistics' read of a whole rollout already in memory: the prefilter passes over most lines.
void BM_CodexUsage(benchmark::State &state)
{
    auto &large = LargeRollout::shared();
    size_t entries = 0;
    for (auto _ : state) {
        const auto usage = CodexRollout::usage(large.bytes);
        entries = usage.size();
        benchmark::DoNotOptimize(usage.data());
    }
    if (entries == 0)
        state.SkipWithError("no usage found");
    state.SetBytesProcessed(state.iterations() * large.bytes.size());
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_CodexUsage)->Unit(benchmark::kMillisecond);

// The refresh of an open chat after the agent appended one turn: only the new lines are read and parsed.
void BM_CodexTailAfterTurn(benchmark::State &state)
{
    auto &large = LargeRollout::shared();
    const auto session = large.session();
    const auto whole = readTail(session, std::nullopt, 0, JSONLTail::ReadToEnd::Yes, JSONLTail::Final::No);
    if (!whole || !whole.value() || !whole.value()->cursor) {
        state.SkipWithError("no cursor after the whole read");
        return;
    }
    const JSONLCursor atEnd = *whole.value()->cursor;
    CodexRolloutWriter writer(99, "/home/dev/src/bench");
    QByteArray turn;
    while (writer.messages() == 0 || turn.size() > 64 * 1024) { // one ordinary turn, not a huge one
        turn.clear();
        writer.appendTurn(turn);
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (::truncate(QFile::encodeName(large.path).constData(), large.bytes.size()) != 0)
            std::abort();
        bench::appendFile(large.path, turn);
        state.ResumeTiming();

        const auto tail = readTail(session, atEnd, 0, JSONLTail::ReadToEnd::Yes, JSONLTail::Final::No);
        if (!tail || !tail.value() || tail.value()->reset || tail.value()->committed.size() != 2) {
            state.SkipWithError("the tail read did not give the turn's two messages");
            break;
        }
    }
    if (::truncate(QFile::encodeName(large.path).constData(), large.bytes.size()) != 0)
        std::abort();
    state.SetBytesProcessed(state.iterations() * turn.size());
    state.counters["turnBytes"] = double(turn.size());
}
BENCHMARK(BM_CodexTailAfterTurn)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kestrune

BENCHMARK_MAIN();
