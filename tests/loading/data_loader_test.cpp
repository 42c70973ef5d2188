#include "loading/data_loader.h"

#include "base/background_work.h"
#include "loading/update_stream.h"
#include "providers/claude/claude_project_provider.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace kestrune {
namespace {

using Agent::Project;
using Agent::ProviderType;
using Agent::Session;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Session session(const QString &id, double date, ProviderType type, const QString &file = {})
{
    return Session(std::nullopt, id, file.isEmpty() ? "/store/" + id : file, "p", Date(date), type);
}

class FixedReader final : public Agent::ProjectReader {
public:
    explicit FixedReader(std::vector<Session> sessions) : m_sessions(std::move(sessions)) {}
    std::vector<Session> loadSessions(const Project &) const override { return m_sessions; }
    Agent::MessagesResult loadMessages(const Project &, const Session &) const override
    {
        return std::vector<ChatMessage>{};
    }

private:
    std::vector<Session> m_sessions;
};

Project scanned(const QString &path, std::vector<Session> sessions)
{
    return Project(path, path, std::make_shared<FixedReader>(std::move(sessions)));
}

// A provider whose results the test changes between loads; each scan takes the results as they are when it
// starts, optionally waits for a gate, and can space its projects out in time.
class FakeProvider final : public Agent::ProjectProvider {
public:
    void setProjects(std::vector<Project> projects)
    {
        std::lock_guard lock(m_mutex);
        m_projects = std::move(projects);
    }
    // The next scan waits until the returned promise is fulfilled.
    std::promise<void> &gateNextScan()
    {
        std::lock_guard lock(m_mutex);
        m_gate.emplace();
        m_gated = m_gate->get_future().share();
        return *m_gate;
    }
    // Called before each project is yielded: a test moves its clock there.
    void setBeforeEachProject(std::function<void()> step) { m_beforeEach = std::move(step); }
    [[nodiscard]] int scans() const { return m_scans; }

    void projects(const Agent::ProjectSink &sink) override
    {
        std::vector<Project> projects;
        std::optional<std::shared_future<void>> gate;
        {
            std::lock_guard lock(m_mutex);
            ++m_scans;
            projects = m_projects;
            gate = std::exchange(m_gated, std::nullopt);
        }
        if (gate)
            gate->wait();
        for (Project &project : projects) {
            if (m_beforeEach)
                m_beforeEach();
            sink(std::move(project));
        }
    }

private:
    std::mutex m_mutex;
    std::vector<Project> m_projects;
    std::optional<std::promise<void>> m_gate;
    std::optional<std::shared_future<void>> m_gated;
    std::atomic<int> m_scans = 0;
    std::function<void()> m_beforeEach;
};

// The loader's flush clock in a test: it moves only when advanced, and only while the flusher waits out its
// interval, and each advance returns once the flusher has seen the new time. So a flush falls due exactly when
// it should, and no time passes while the flusher merges and sends, however slowly the threads run.
class ManualClock {
public:
    [[nodiscard]] Clock::time_point now() const
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    void advance(Clock::duration by)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_flusherWaits; });
        m_now += by;
        m_changed.wait(lock, [&] { return m_seenUpTo >= m_now; });
    }

    [[nodiscard]] DataLoader::FlushWait flushWait()
    {
        return [this](std::condition_variable &wake, std::unique_lock<std::mutex> &lock,
                      std::chrono::milliseconds interval, const std::function<bool()> &done) {
            const Clock::time_point deadline = look(true) + interval;
            // Nothing wakes the loader when the clock moves: it looks again every millisecond.
            while (!done() && look(true) < deadline)
                wake.wait_for(lock, 1ms);
            look(false);
        };
    }

private:
    Clock::time_point look(bool waits)
    {
        std::lock_guard lock(m_mutex);
        m_flusherWaits = waits;
        m_seenUpTo = m_now;
        m_changed.notify_all();
        return m_now;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Clock::time_point m_now{};
    Clock::time_point m_seenUpTo{};
    bool m_flusherWaits = false;
};

struct Received {
    std::vector<DataLoader::Update> updates;
    std::vector<Clock::time_point> times;
};

// Drains a load's stream, noting when each update came.
Received receiveAll(UpdateStream &stream)
{
    Received received;
    while (auto update = stream.next(20s)) {
        received.times.push_back(Clock::now());
        received.updates.push_back(std::move(*update));
    }
    EXPECT_TRUE(stream.isFinished()) << "the load did not finish";
    return received;
}

Received loadAndWait(DataLoader &loader, std::optional<QSet<ProviderType>> changed = std::nullopt)
{
    UpdateStream stream;
    loader.load(std::move(changed), stream.sink());
    return receiveAll(stream);
}

QStringList paths(const std::vector<Project> &projects)
{
    QStringList result;
    for (const Project &project : projects)
        result << project.path;
    return result;
}

QStringList sortedPaths(const std::vector<Project> &projects)
{
    QStringList result = paths(projects);
    result.sort();
    return result;
}

QStringList sessionIds(const std::vector<Project> &projects, const QString &path)
{
    QStringList result;
    for (const Project &project : projects) {
        if (project.path == path) {
            for (const Session &s : project.sessions)
                result << s.id();
        }
    }
    return result;
}

// A home folder with Claude Code's prompt history and project folders.
class LoaderHome {
public:
    void addHistory(const QString &project, const QString &sessionId, const QString &display, qint64 milliseconds)
    {
        QFile file(m_home.filePath(".claude/history.jsonl"));
        QDir().mkpath(m_home.filePath(".claude"));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(QStringLiteral(R"({"display":"%1","timestamp":%2,"project":"%3","sessionId":"%4"})"
                                  "\n")
                       .arg(display)
                       .arg(milliseconds)
                       .arg(project, sessionId)
                       .toUtf8());
    }
    QString projectFolder(const QString &encodedId) { return m_home.filePath(".claude/projects/" + encodedId); }
    QString addTranscript(const QString &encodedId, const QString &fileName)
    {
        QDir().mkpath(projectFolder(encodedId));
        const QString path = projectFolder(encodedId) + "/" + fileName;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }
    [[nodiscard]] QString path() const { return m_home.path(); }
    // For a process that ends without destructors. Only the folder made here: nothing when none could be made.
    bool remove() { return m_home.remove(); }

private:
    QTemporaryDir m_home;
};

struct SnapshotSpy {
    std::optional<std::vector<Project>> saved;
    std::atomic<int> loads = 0;
    std::mutex mutex;
    std::vector<std::vector<Project>> written;

    DataLoader::Snapshot snapshot()
    {
        return {[this] {
                    ++loads;
                    return saved;
                },
                [this](std::shared_ptr<const std::vector<Project>> projects) {
                    std::lock_guard lock(mutex);
                    written.push_back(*projects);
                }};
    }
};

TEST(DataLoader, FirstLoadShowsTheSavedListThenHistoryThenScanAndPublishesWithoutIt)
{
    LoaderHome home;
    home.addHistory("/work", "h1", "from history", 1'700'000'000'000);
    home.addTranscript("-work", "h1.jsonl");
    auto codex = std::make_shared<FakeProvider>();
    codex->setProjects({scanned("/work", {session("c1", 500, ProviderType::Openai)}),
                        scanned("/other", {session("o1", 400, ProviderType::Openai)})});
    SnapshotSpy spy;
    spy.saved = std::vector<Project>{
        Project("saved-old", "/saved", nullptr, {session("s0", 50, ProviderType::Gemini)}, true),
        Project("saved-work", "/work", nullptr, {session("w0", 10, ProviderType::Claude)}, true),
    };
    DataLoader loader(home.path(), {{ProviderType::Openai, codex}}, spy.snapshot());
    EXPECT_TRUE(loader.projects()->empty());

    UpdateStream stream;
    const int scan = loader.load(std::nullopt, stream.sink());
    // The saved list is out before load() returns.
    const auto first = stream.next(0ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(paths(first->projects), (QStringList{"/saved", "/work"}));
    Received received = receiveAll(stream);
    received.updates.insert(received.updates.begin(), *first);

    ASSERT_GE(received.updates.size(), 3u);
    for (const auto &update : received.updates)
        EXPECT_EQ(update.scan, scan);
    // History, overlaid: the live history project keeps the saved session it has not got itself.
    const auto &history = received.updates[1].projects;
    EXPECT_EQ(paths(history), (QStringList{"/work", "/saved"}));
    EXPECT_EQ(sessionIds(history, "/work"), (QStringList{"h1", "w0"}));
    // The final list drops the overlay; it is what gets published and saved.
    const auto &finalList = received.updates.back().projects;
    EXPECT_EQ(paths(finalList), (QStringList{"/work", "/other"}));
    EXPECT_EQ(sessionIds(finalList, "/work").size(), 2);
    EXPECT_EQ(finalList[0].id, QStringLiteral("-work")); // the history project keeps its place
    EXPECT_EQ(paths(*loader.projects()), paths(finalList));
    EXPECT_EQ(loader.publishedScan(), scan);
    ASSERT_EQ(spy.written.size(), 1u);
    EXPECT_EQ(paths(spy.written[0]), paths(finalList));

    // Later loads never look for the snapshot again.
    const auto second = loadAndWait(loader);
    EXPECT_EQ(spy.loads, 1);
    EXPECT_EQ(paths(second.updates.front().projects), QStringList{"/work"});
}

TEST(DataLoader, WithoutSnapshotOrScanALoadYieldsTheHistoryListOnce)
{
    LoaderHome home;
    SnapshotSpy spy;
    spy.saved = std::vector<Project>{}; // a valid but empty snapshot: no seed
    DataLoader loader(home.path(), {}, spy.snapshot());
    const auto received = loadAndWait(loader);
    ASSERT_EQ(received.updates.size(), 1u);
    EXPECT_TRUE(received.updates[0].projects.empty());
    EXPECT_EQ(loader.publishedScan(), 1);

    loadAndWait(loader);
    EXPECT_EQ(spy.loads, 1); // the first load looked, found nothing, and that was the only look
    EXPECT_EQ(loader.publishedScan(), 2);
}

TEST(DataLoader, HistoryListHoldsOnlyExistingFoldersAndFilesUnderTheProjectsFolder)
{
    LoaderHome home;
    home.addHistory("/work/a", "kept", "a prompt", 3000);
    home.addHistory("/work/a", "missing", "no file", 3100);
    // An id that is a path, not a name: it must not reach a file outside the project folder, even one
    // that exists.
    home.addHistory("/work/a", "../-escape/secret", "escape", 3200);
    home.addTranscript("-escape", "secret.jsonl");
    home.addHistory("/work/b", "b1", "folder missing", 2000);
    home.addHistory("/work/c", "c1", "file missing", 1000);
    QDir().mkpath(home.projectFolder("-work-c"));
    const QString kept = home.addTranscript("-work-a", "kept.jsonl");

    DataLoader loader(home.path(), {}, DataLoader::Snapshot{});
    const auto received = loadAndWait(loader);
    ASSERT_EQ(received.updates.size(), 1u);
    const auto &list = received.updates[0].projects;
    ASSERT_EQ(paths(list), QStringList{"/work/a"});
    const Project &project = list[0];
    EXPECT_EQ(project.id, QStringLiteral("-work-a"));
    EXPECT_TRUE(project.sessionsLoaded);
    ASSERT_NE(project.readerAs<ClaudeProject>(), nullptr);
    EXPECT_EQ(project.readerAs<ClaudeProject>()->directoryPath(), home.projectFolder("-work-a"));
    ASSERT_EQ(project.sessions.size(), 1u);
    const Session &only = project.sessions[0];
    EXPECT_EQ(only.id(), QStringLiteral("kept"));
    EXPECT_EQ(only.filePath(), kept);
    EXPECT_EQ(only.lastMessage(), QStringLiteral("a prompt"));
    EXPECT_EQ(only.projectId(), QStringLiteral("-work-a"));
    EXPECT_EQ(only.providerType(), ProviderType::Claude);
    EXPECT_GT(only.lastModified(), Date(0));
}

TEST(DataLoader, HistoryListFindsFoldersNamedWithEveryPunctuationAsADash)
{
    LoaderHome home;
    home.addHistory("/work/my_app.v2", "s1", "a prompt", 3000);
    const QString file = home.addTranscript("-work-my-app-v2", "s1.jsonl");

    DataLoader loader(home.path(), {}, DataLoader::Snapshot{});
    const auto received = loadAndWait(loader);
    ASSERT_EQ(received.updates.size(), 1u);
    const auto &list = received.updates[0].projects;
    ASSERT_EQ(paths(list), QStringList{"/work/my_app.v2"});
    EXPECT_EQ(list[0].id, QStringLiteral("-work-my-app-v2"));
    ASSERT_EQ(list[0].sessions.size(), 1u);
    EXPECT_EQ(list[0].sessions[0].filePath(), file);
    EXPECT_EQ(list[0].sessions[0].projectId(), QStringLiteral("-work-my-app-v2"));
}

TEST(DataLoader, FlushesAtMostEveryFourTenthsOfASecondWhileTheScanRuns)
{
    LoaderHome home;
    ManualClock clock;
    auto slow = std::make_shared<FakeProvider>();
    std::vector<Project> projects;
    for (int i = 0; i < 12; ++i)
        projects.push_back(
            scanned(QStringLiteral("/p%1").arg(i), {session(QString::number(i), i, ProviderType::Gemini)}));
    slow->setProjects(std::move(projects));
    // The scan takes 1.2 s of the loader's clock: a project every 0.1 s.
    slow->setBeforeEachProject([&] { clock.advance(100ms); });
    DataLoader loader(home.path(), {{ProviderType::Gemini, slow}}, DataLoader::Snapshot{}, clock.flushWait());

    // Each update is stamped with the loader's clock as it is sent.
    std::vector<Clock::time_point> sent;
    UpdateStream stream;
    DataLoader::Sink sink = stream.sink();
    sink.update = [&, forward = sink.update](DataLoader::Update update) {
        sent.push_back(clock.now());
        forward(std::move(update));
    };
    const auto started = clock.now();
    loader.load(std::nullopt, sink);
    const auto received = receiveAll(stream);
    const size_t count = received.updates.size();
    ASSERT_EQ(sent.size(), count);
    ASSERT_GE(count, 3u);
    // The history list comes before any project has arrived; arrivals are coalesced.
    EXPECT_EQ(sent[0], started);
    EXPECT_LT(count, 12u);
    // Flushes while scanning are at least 0.4 s apart; only the one at the end of the scan may come sooner.
    for (size_t i = 2; i + 1 < count; ++i)
        EXPECT_GE(sent[i] - sent[i - 1], 400ms) << "update " << i;
    EXPECT_GE(sent[1] - started, 400ms);
    EXPECT_EQ(received.updates.back().projects.size(), 12u);
    EXPECT_EQ(paths(received.updates.back().projects).front(), QStringLiteral("/p11"));
}

TEST(DataLoader, LimitedLoadsRescanNamedKindsAndReplayTheOthers)
{
    LoaderHome home;
    home.addHistory("/hist", "h1", "first", 1000);
    home.addTranscript("-hist", "h1.jsonl");
    auto claude = std::make_shared<FakeProvider>();
    auto codex = std::make_shared<FakeProvider>();
    auto gemini = std::make_shared<FakeProvider>();
    claude->setProjects({scanned("/claude", {session("a", 30, ProviderType::Claude)})});
    codex->setProjects({scanned("/codex-1", {session("c", 20, ProviderType::Openai)})});
    gemini->setProjects({scanned("/gemini-1", {session("g", 10, ProviderType::Gemini)})});
    DataLoader loader(home.path(),
                      {{ProviderType::Claude, claude}, {ProviderType::Openai, codex}, {ProviderType::Gemini, gemini}},
                      DataLoader::Snapshot{});
    loadAndWait(loader);

    // The stores change; only Codex is named.
    home.addHistory("/hist2", "h2", "second", 2000);
    home.addTranscript("-hist2", "h2.jsonl");
    codex->setProjects({scanned("/codex-2", {session("c2", 25, ProviderType::Openai)})});
    gemini->setProjects({scanned("/gemini-2", {session("g2", 15, ProviderType::Gemini)})});
    auto received = loadAndWait(loader, QSet{ProviderType::Openai});
    EXPECT_EQ(claude->scans(), 1);
    EXPECT_EQ(codex->scans(), 2);
    EXPECT_EQ(gemini->scans(), 1);
    EXPECT_EQ(paths(received.updates.front().projects), QStringList{"/hist"}); // the history was reused
    // The history project's session is dated by its file, now: it comes first.
    EXPECT_EQ(paths(received.updates.back().projects), (QStringList{"/hist", "/claude", "/codex-2", "/gemini-1"}));

    // Nothing named: nothing scanned, everything replayed, published under a new scan number.
    received = loadAndWait(loader, QSet<ProviderType>{});
    EXPECT_EQ(claude->scans() + codex->scans() + gemini->scans(), 4);
    EXPECT_EQ(paths(received.updates.back().projects), (QStringList{"/hist", "/claude", "/codex-2", "/gemini-1"}));
    EXPECT_EQ(loader.publishedScan(), 3);

    // Naming Claude Code reads the history again.
    received = loadAndWait(loader, QSet{ProviderType::Claude});
    EXPECT_EQ(claude->scans(), 2);
    EXPECT_EQ(sortedPaths(received.updates.front().projects), (QStringList{"/hist", "/hist2"}));
}

TEST(DataLoader, KindsNeverScannedAreScannedByEveryLoadUntilStored)
{
    LoaderHome home;
    auto claude = std::make_shared<FakeProvider>();
    auto codex = std::make_shared<FakeProvider>(); // finds nothing: its stored entry is an empty list
    DataLoader loader(home.path(), {{ProviderType::Claude, claude}, {ProviderType::Openai, codex}},
                      DataLoader::Snapshot{});
    loadAndWait(loader, QSet{ProviderType::Claude});
    EXPECT_EQ(codex->scans(), 1);
    loadAndWait(loader, QSet{ProviderType::Claude});
    EXPECT_EQ(codex->scans(), 1);
    loadAndWait(loader);
    EXPECT_EQ(codex->scans(), 2);
}

TEST(DataLoader, AnOlderLoadFinishingLastNeitherPublishesNorOverwritesTheCache)
{
    LoaderHome home;
    auto codex = std::make_shared<FakeProvider>();
    codex->setProjects({scanned("/old", {session("o", 1, ProviderType::Openai)})});
    std::promise<void> &gate = codex->gateNextScan();
    DataLoader loader(home.path(), {{ProviderType::Openai, codex}}, DataLoader::Snapshot{});

    UpdateStream older;
    const int olderScan = loader.load(std::nullopt, older.sink());
    while (codex->scans() < 1)
        std::this_thread::sleep_for(1ms);
    codex->setProjects({scanned("/new", {session("n", 2, ProviderType::Openai)})});
    const auto newer = loadAndWait(loader);
    EXPECT_EQ(paths(newer.updates.back().projects), QStringList{"/new"});
    EXPECT_EQ(loader.publishedScan(), olderScan + 1);

    gate.set_value();
    const auto late = receiveAll(older);
    EXPECT_EQ(late.updates.back().scan, olderScan);
    EXPECT_EQ(paths(late.updates.back().projects), QStringList{"/old"}); // its own stream still ends with it
    EXPECT_EQ(paths(*loader.projects()), QStringList{"/new"});
    EXPECT_EQ(loader.publishedScan(), olderScan + 1);

    // Replaying shows what the newer load stored.
    EXPECT_EQ(paths(loadAndWait(loader, QSet<ProviderType>{}).updates.back().projects), QStringList{"/new"});
}

TEST(DataLoader, ALoadNobodyListensToStillRunsToItsEnd)
{
    LoaderHome home;
    auto codex = std::make_shared<FakeProvider>();
    codex->setProjects({scanned("/p", {session("s", 1, ProviderType::Openai)})});
    SnapshotSpy spy;
    {
        DataLoader loader(home.path(), {{ProviderType::Openai, codex}}, spy.snapshot());
        loader.load(std::nullopt, DataLoader::Sink{});
        // The destructor waits for the load.
    }
    ASSERT_EQ(spy.written.size(), 1u);
    EXPECT_EQ(paths(spy.written[0]), QStringList{"/p"});
}

// Reports a damaged file while listing its projects, and another while a project lists its sessions.
class DamagedReader final : public Agent::ProjectReader {
public:
    std::vector<Session> loadSessions(const Project &) const override
    {
        reportUnreadable(QStringLiteral("/store/b.json"), QStringLiteral("Cannot read /store/b.json: damaged"));
        return {session("s", 1, ProviderType::Gemini)};
    }
    Agent::MessagesResult loadMessages(const Project &, const Session &) const override
    {
        return std::vector<ChatMessage>{};
    }
};

class DamagedProvider final : public Agent::ProjectProvider {
public:
    void projects(const Agent::ProjectSink &sink) override
    {
        reportUnreadable(QStringLiteral("/store/a"), QStringLiteral("Cannot list /store/a: Permission denied"));
        sink(Project(QStringLiteral("/p"), QStringLiteral("/p"), std::make_shared<DamagedReader>()));
    }
};

TEST(DataLoader, PublishesWhatEachKindCouldNotRead)
{
    LoaderHome home;
    auto codex = std::make_shared<FakeProvider>();
    codex->setProjects({scanned("/c", {session("c", 1, ProviderType::Openai)})});
    DataLoader loader(home.path(), {{ProviderType::Openai, codex}, {ProviderType::Gemini, std::make_shared<DamagedProvider>()}},
                      DataLoader::Snapshot{});
    EXPECT_TRUE(loader.unreadable().empty());
    const std::vector<Unreadable> expected{
        {ProviderType::Gemini, QStringLiteral("/store/a"), QStringLiteral("Cannot list /store/a: Permission denied")},
        {ProviderType::Gemini, QStringLiteral("/store/b.json"), QStringLiteral("Cannot read /store/b.json: damaged")},
    };
    (void)loadAndWait(loader);
    EXPECT_EQ(loader.unreadable(), expected);
    // A load that rescans only Codex keeps Gemini's reports from the scan that made them.
    (void)loadAndWait(loader, QSet<ProviderType>{ProviderType::Openai});
    EXPECT_EQ(loader.unreadable(), expected);
}

// Counts its loads; the first one holds its thread until the process quits, as a slow store would.
class QuitReader final : public Agent::ProjectReader {
public:
    std::vector<Session> loadSessions(const Project &project) const override
    {
        // Every load lasts until the quit: on a busy machine the loads beside the first would otherwise read
        // the whole store before the quit is asked for, and nothing would be left to cut short.
        if (m_loads.fetch_add(1) == 0)
            m_firstStarted.set_value();
        while (!quitRequested())
            std::this_thread::sleep_for(1ms);
        return {session(project.path, 1, ProviderType::Openai)};
    }
    Agent::MessagesResult loadMessages(const Project &, const Session &) const override
    {
        return std::vector<ChatMessage>{};
    }

    mutable std::atomic<int> m_loads = 0;
    mutable std::promise<void> m_firstStarted;
};

TEST(DataLoaderDeathTest, AScanCutShortAtQuitEndsAtOnceAndPublishesNothing)
{
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LoaderHome home;
            auto reader = std::make_shared<QuitReader>();
            std::vector<Project> projects;
            for (int i = 0; i < 500; ++i)
                projects.emplace_back(QString::number(i), "/p" + QString::number(i), reader);
            auto codex = std::make_shared<FakeProvider>();
            codex->setProjects(projects);
            SnapshotSpy spy;
            DataLoader loader(home.path(), {{ProviderType::Openai, codex}}, spy.snapshot());
            const auto registration = BackgroundWork::shared().add(
                {QStringLiteral("loader"), {}, [&loader](auto deadline) { return loader.waitForLoads(deadline); }});

            UpdateStream stream;
            loader.load(std::nullopt, stream.sink());
            reader->m_firstStarted.get_future().wait();
            const bool stopped = BackgroundWork::shared().stopAll(60s).isEmpty();
            while (stream.next(1s)) {
            }
            // Only the project loads already running when the stop came have run.
            const bool cutShort = reader->m_loads < 100;
            const bool nothingKept = loader.publishedScan() == 0 && spy.written.empty() && stream.isFinished();
            // _Exit runs no destructor, the temporary home's neither.
            const bool removed = home.remove();
            std::_Exit(stopped && cutShort && nothingKept && removed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DataLoaderDeathTest, ALoadAskedForOnceTheQuitHasBegunStartsNothing)
{
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LoaderHome home;
            auto codex = std::make_shared<FakeProvider>();
            codex->setProjects({scanned("/p", {session("s", 1, ProviderType::Openai)})});
            SnapshotSpy spy;
            DataLoader loader(home.path(), {{ProviderType::Openai, codex}}, spy.snapshot());
            const bool stopped = BackgroundWork::shared().stopAll(60s).isEmpty();

            UpdateStream stream;
            const int scan = loader.load(std::nullopt, stream.sink());
            // The sink would hear of a load at once: its last update and its end come within milliseconds.
            const bool unheard = !stream.next(200ms) && !stream.isFinished();
            const bool nothingRead = codex->scans() == 0 && spy.loads == 0 && !loader.isLoading();
            const bool removed = home.remove();
            std::_Exit(stopped && scan == 0 && unheard && nothingRead && removed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kestrune
