// The database agents on their hot paths: listing a store of 2,000 sessions, as the sidebar does, and
// loading a 10,000-message transcript whole, as the chat view does. Each store is generated once into a
// private temporary folder and closed, so the reads measure our work over SQLite, not a writer.
#include "model/provider_registry.h"
#include "providers/amazonq/amazonq_store.h"
#include "providers/crush/crush_store.h"
#include "providers/forge/forge_store.h"
#include "providers/opencode/opencode_store.h"
#include "providers/registry/providers.h"
#include "scratch_folder.h"

#include <QDir>
#include <QFileInfo>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kestrune {
namespace {

using Agent::ProviderType;

// Each store also gets one session "big" on top of these, which is why BM_ListSessions checks for
// at least this many.
constexpr int kSessions = 2000;
constexpr int kMessages = 10000;

// About what a chat message holds: a few sentences of prose.
QByteArray prose(int index)
{
    // The number comes first, so titles cut to 60 bytes still differ. Whole sentences of 69 bytes
    // are added until 300 is reached: index 0 starts with 11 bytes, has 287 after four sentences
    // and ends at 356.
    QByteArray text = "Message " + QByteArray::number(index) + ": ";
    while (text.size() < 300)
        text += "the build step links the providers library and runs the tests again. ";
    return text;
}

QByteArray jsonString(const QByteArray &text)
{
    return '"' + text + '"'; // the generated texts hold nothing to escape
}

// A statement prepared once and run with texts and integers bound in order.
class Writer {
public:
    // Creates the missing folders, since SQLite makes the file but not its directories. The
    // journal mode is set before BEGIN because it cannot change to WAL inside a transaction. All
    // later inserts share this one transaction, which spares a commit for each of the thousands of
    // rows.
    explicit Writer(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).path());
        sqlite3_open(QFile::encodeName(path).constData(), &m_db);
        run("PRAGMA journal_mode=WAL; BEGIN");
    }
    // The rows become visible to other connections only here. Without COMMIT, closing the database
    // would roll everything back, so a Writer has to go out of scope before the store is read.
    ~Writer()
    {
        run("COMMIT");
        sqlite3_close(m_db);
    }

    void run(const char *sql) { sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

    // Prepares, runs and finalizes the statement on each call. Values fill the question marks from
    // left to right, so their number and order must match the SQL. Integers are passed as qint64
    // to pick the right alternative of the variant.
    void insert(const char *sql, const std::vector<std::variant<QByteArray, qint64>> &values)
    {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
        // SQLite numbers parameters from 1, not 0.
        int index = 1;
        for (const auto &value : values) {
            if (const auto *text = std::get_if<QByteArray>(&value))
                sqlite3_bind_text(statement, index++, text->constData(), int(text->size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_int64(statement, index++, std::get<qint64>(value));
        }
        // One step is enough, as an INSERT returns no rows.
        sqlite3_step(statement);
        sqlite3_finalize(statement);
    }

private:
    // Owned by this object: opened in the constructor and closed in the destructor.
    sqlite3 *m_db = nullptr;
};

QByteArray forgeTime(int minute)
{
    char text[40];
    // Counts minutes from the start of January 2025: 2000 gives "2025-01-02 09:20:00.000000". The
    // day stays valid below 44640 minutes, far above the 2000 used here. Zero padding makes text
    // order the same as time order.
    std::snprintf(text, sizeof text, "2025-01-%02d %02d:%02d:00.000000", 1 + minute / 1440, minute / 60 % 24, minute % 60);
    return text;
}

// One store of kSessions small sessions plus one session "big" of kMessages messages, under home.
void writeStore(ProviderType kind, const QString &home)
{
    // Each case keeps its Writer in its own block, so leaving the case commits and closes the
    // database. The path comes from the provider's own store class, so writer and reader agree on
    // it. Other kinds write nothing.
    switch (kind) {
    case ProviderType::Opencode: {
        Writer db(OpenCodeStore::databasePath(home));
        db.run("CREATE TABLE project (id TEXT PRIMARY KEY, worktree TEXT);"
               "CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT, parent_id TEXT, title TEXT,"
               " time_updated INTEGER);"
               "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
               "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, data TEXT);"
               "CREATE INDEX message_session ON message (session_id);"
               "CREATE INDEX part_session ON part (session_id);"
               "INSERT INTO project VALUES ('p', '/home/dev/app');");
        for (int index = 0; index < kSessions; ++index)
            db.insert("INSERT INTO session VALUES (?, 'p', NULL, ?, ?)",
                      {"ses_" + QByteArray::number(index), prose(index).left(60), qint64(1'700'000'000'000) + index});
        // The update time of 1 makes this the oldest session, behind all the small ones.
        db.insert("INSERT INTO session VALUES ('big', 'p', NULL, 'big', 1)", {});
        for (int index = 0; index < kMessages; ++index) {
            // Starting at 100000 keeps six digits in every id, so sorting ids as text gives the
            // message order: msg_100000 to msg_109999.
            const QByteArray id = "msg_" + QByteArray::number(100000 + index);
            const bool user = index % 2 == 0;
            db.insert("INSERT INTO message VALUES (?, 'big', ?, ?)",
                      {id, qint64(1'700'000'000'000) + index,
                       user ? QByteArray(R"({"role":"user"})") : QByteArray(R"({"role":"assistant","modelID":"m"})")});
            // The suffixes "a" and "b" sort the text part before the tool part of the same
            // message. Every second message has both, so 10,000 messages make 15,000 parts.
            db.insert("INSERT INTO part VALUES (?, ?, 'big', ?)",
                      {"prt_" + id + "a", id, R"({"type":"text","text":)" + jsonString(prose(index)) + "}"});
            if (!user)
                db.insert("INSERT INTO part VALUES (?, ?, 'big', ?)",
                          {"prt_" + id + "b", id, R"({"type":"tool","tool":"bash","state":{"output":"ok"}})"});
        }
        return;
    }
    case ProviderType::Crush: {
        Writer db(CrushStore::databasePath(home));
        db.run("CREATE TABLE sessions (id TEXT PRIMARY KEY, parent_session_id TEXT, title TEXT,"
               " message_count INTEGER, updated_at INTEGER, created_at INTEGER);"
               "CREATE TABLE messages (id TEXT PRIMARY KEY, session_id TEXT, role TEXT, parts TEXT, model TEXT,"
               " created_at INTEGER);"
               "CREATE INDEX messages_session ON messages (session_id);");
        // These rows state a message count of 2, but no rows are written to messages for them.
        for (int index = 0; index < kSessions; ++index)
            db.insert("INSERT INTO sessions VALUES (?, NULL, ?, 2, ?, 1)",
                      {"s" + QByteArray::number(index), prose(index).left(60), qint64(1'700'000'000) + index});
        db.insert("INSERT INTO sessions VALUES ('big', NULL, 'big', ?, 1, 1)", {qint64(kMessages)});
        for (int index = 0; index < kMessages; ++index) {
            const bool user = index % 2 == 0;
            // The array opened here is closed by the finish part below, so anything added in
            // between has to begin with a comma.
            QByteArray parts = R"([{"type":"text","data":{"text":)" + jsonString(prose(index)) + "}}";
            if (!user)
                parts += R"(,{"type":"tool_call","data":{"id":"c","name":"ls","input":"{}"}})";
            parts += R"(,{"type":"finish","data":{"reason":"stop","time":0}}])";
            // Times are in seconds and four messages share each one: 0 to 3 get 1'700'000'000 and
            // 4 to 7 the next. Time alone therefore does not order them, and neither does the id
            // as text, where "m10" comes before "m2".
            db.insert("INSERT INTO messages VALUES (?, 'big', ?, ?, 'm', ?)",
                      {"m" + QByteArray::number(index), user ? QByteArray("user") : QByteArray("assistant"), parts,
                       qint64(1'700'000'000) + index / 4});
        }
        return;
    }
    case ProviderType::Forge: {
        Writer db(ForgeStore::databasePath(home));
        db.run("CREATE TABLE conversations (conversation_id TEXT PRIMARY KEY, title TEXT, context TEXT,"
               " created_at TEXT, updated_at TEXT);");
        for (int index = 0; index < kSessions; ++index)
            db.insert("INSERT INTO conversations VALUES (?, ?, '{\"messages\":[]}', ?, ?)",
                      {"c" + QByteArray::number(index), prose(index).left(60), forgeTime(index), forgeTime(index + 1)});
        // A conversation is one JSON document in a single column, so the big session becomes one
        // value of more than 3.5 MB.
        QByteArray context = R"({"messages":[)";
        for (int index = 0; index < kMessages; ++index) {
            if (index > 0)
                context += ',';
            const bool user = index % 2 == 0;
            // User prompts are wrapped in a task tag and answers are plain, and the roles are
            // capitalised, unlike in the other stores.
            context += R"({"message":{"text":{"role":")" + QByteArray(user ? "User" : "Assistant")
                       + R"(","content":)" + jsonString(user ? "<task>" + prose(index) + "</task>" : prose(index))
                       + R"(,"model":"m"}}})";
        }
        context += "]}";
        // The big conversation has no update time, only a creation time.
        db.insert("INSERT INTO conversations VALUES ('big', 'big', ?, ?, NULL)", {context, forgeTime(0)});
        return;
    }
    case ProviderType::Amazonq: {
        // Several paths are possible for this agent; the store is written to the first, so the
        // list must not be empty.
        Writer db(AmazonQStore::databasePaths(home).constFirst());
        db.run("CREATE TABLE conversations (key TEXT PRIMARY KEY, value TEXT);");
        // Each entry holds a prompt and its response, which makes two messages. Entry 3 carries
        // texts 6 and 7, so the numbering runs on without gaps.
        const auto history = [](int entries) {
            QByteArray value = R"({"conversation_id":"c","history":[)";
            for (int index = 0; index < entries; ++index) {
                if (index > 0)
                    value += ',';
                value += R"({"user":{"content":{"Prompt":{"prompt":)" + jsonString(prose(2 * index))
                         + R"(}},"timestamp":"2025-05-01T10:20:30.123456789+02:00"},"assistant":{"Response":)"
                         + R"({"message_id":"m)" + QByteArray::number(index) + R"(","content":)"
                         + jsonString(prose(2 * index + 1)) + "}}}";
            }
            return value + "]}";
        };
        // Built once and stored under 2,000 keys, so the small conversations differ only in their
        // folder.
        const QByteArray small = history(3);
        for (int index = 0; index < kSessions; ++index)
            db.insert("INSERT INTO conversations VALUES (?, ?)", {"/home/dev/p" + QByteArray::number(index), small});
        // Half of kMessages as entries gives 5,000 pairs, the 10,000 messages BM_LoadTranscript
        // expects.
        db.insert("INSERT INTO conversations VALUES ('/home/dev/big', ?)", {history(kMessages / 2)});
        return;
    }
    default:
        return;
    }
}

struct Store {
    bench::ScratchFolder folder;
    QString home;
};

const Store &store(ProviderType kind)
{
    static std::map<ProviderType, std::unique_ptr<Store>> stores;
    // The first lookup for a kind creates an empty slot, which is filled below; later calls return
    // the same store. Both benchmarks call this before makeProvider, so the providers are
    // installed by then.
    auto &slot = stores[kind];
    if (!slot) {
        installProviders();
        slot = std::make_unique<Store>();
        slot->home = slot->folder.path();
        writeStore(kind, slot->home);
    }
    return *slot;
}

// Every project and its sessions, as the sidebar lists them (Amazon Q decodes every conversation twice).
void BM_ListSessions(benchmark::State &state, ProviderType kind)
{
    const Store &generated = store(kind);
    qint64 sessions = 0;
    for (auto _ : state) {
        sessions = 0;
        // A new provider is made in every iteration, so its construction is part of the measured
        // time.
        const auto provider = Agent::makeProvider(kind, generated.home);
        for (const auto &project : provider->allProjects())
            sessions += qint64(project.loadSessions().size());
    }
    state.counters["sessions"] = double(sessions);
    if (sessions < kSessions)
        state.SkipWithError("not every session was listed");
}

// The whole transcript of the big session through the transcript dispatch.
void BM_LoadTranscript(benchmark::State &state, ProviderType kind)
{
    const Store &generated = store(kind);
    const auto provider = Agent::makeProvider(kind, generated.home);
    // Session and project are kept here because both are needed in the timed loop, after the
    // objects of the search loop are gone.
    std::optional<Agent::Session> big;
    std::optional<Agent::Project> owner;
    for (const auto &project : provider->allProjects()) {
        for (const auto &session : project.loadSessions()) {
            // Three stores use the id "big"; Amazon Q keys conversations by folder, so its id is
            // the path.
            if (session.id() == "big" || session.id() == "/home/dev/big") {
                big = session;
                owner = project;
            }
        }
    }
    if (!big) {
        state.SkipWithError("no big session");
        return;
    }
    size_t messages = 0;
    for (auto _ : state) {
        const auto loaded = Agent::loadTranscript(*big, *owner);
        // A failed load counts as 0 messages, so it is reported below instead of passing as a very
        // fast run.
        messages = loaded ? loaded->size() : 0;
    }
    state.counters["messages"] = double(messages);
    if (messages != size_t(kMessages))
        state.SkipWithError("not every message was loaded");
}

// The second argument becomes part of the benchmark's name, the third is passed as kind. The first
// benchmark to run for a kind writes its store.
BENCHMARK_CAPTURE(BM_ListSessions, opencode, ProviderType::Opencode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListSessions, crush, ProviderType::Crush)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListSessions, forge, ProviderType::Forge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListSessions, amazonq, ProviderType::Amazonq)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadTranscript, opencode, ProviderType::Opencode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadTranscript, crush, ProviderType::Crush)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadTranscript, forge, ProviderType::Forge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadTranscript, amazonq, ProviderType::Amazonq)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kestrune

BENCHMARK_MAIN();
