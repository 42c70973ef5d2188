// Resident memory of the real application over a walk a user might take in an hour: the main window on a
// generated home of the sizes real homes have (Claude Code and Codex stores, most sessions small, a few of
// several megabytes), then 50 sessions opened one after the other, the largest first, each searched with the
// in-chat find; the statistics of two projects; one global search. Reports the resident set after the first
// load (the window up, the search index built) and after the walk, in megabytes.
#include "synthetic_store.h"

#include "app/app_delegate.h"
#include "app/application_setup.h"
#include "app/chat_pane.h"
#include "app/global_search_controller.h"
#include "app/main_split_view.h"
#include "app/main_window.h"
#include "app/project_stats_view.h"
#include "app/sidebar_pane.h"
#include "base/own_environment.h"
#include "base/user_defaults.h"
#include "loading/data_loader.h"
#include "platform/heap.h"
#include "bench_main.h"
#include "process_status.h"
#include "scratch_folder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

namespace kestrune {
namespace {

constexpr int kTimeoutMs = 60'000;
constexpr int kOpenedSessions = 50;
constexpr int kLargeSessions = 5;

// A home like the real ones: 80 Claude Code and 60 Codex sessions of 24 KB to 480 KB, and five Claude Code
// transcripts of 3 MB.
bench::SyntheticStore writeHome(const QString &home)
{
    bench::ClaudeStoreShape claude;
    claude.projects = 8;
    claude.sessionsPerProject = 10;
    claude.sessionBytes = 160 * 1024;
    bench::SyntheticStore store = bench::writeClaudeStore(home, claude);
    for (int index = 0; index < kLargeSessions; ++index) {
        const QString file = store.projectFolders.at(index) + QStringLiteral("/large-%1.jsonl").arg(index);
        const QByteArray bytes = bench::claudeTranscript(quint64(1000 + index), 3 * 1024 * 1024);
        bench::writeFile(file, bytes);
        store.bytes += bytes.size();
    }
    bench::CodexStoreShape codex;
    codex.projects = 6;
    codex.sessionsPerProject = 10;
    codex.sessionBytes = 160 * 1024;
    store.bytes += bench::writeCodexStore(home, codex).bytes;
    return store;
}

// The resident set of this process, in megabytes.
double residentMegabytes()
{
    return processStatusMegabytes("VmRSS");
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

using Opened = std::pair<Agent::Session, Agent::Project>;

// The sessions to open: the largest files first, then the newest of the rest.
std::vector<Opened> walkSessions()
{
    std::vector<Opened> all;
    for (const auto &project : *DataLoader::shared().projects()) {
        for (const auto &session : project.sessions)
            all.emplace_back(session, project);
    }
    const auto size = [](const Opened &opened) { return QFileInfo(opened.first.filePath()).size(); };
    std::stable_sort(all.begin(), all.end(), [&](const Opened &left, const Opened &right) {
        return size(left) > size(right);
    });
    std::stable_sort(all.begin() + std::min<qsizetype>(kLargeSessions, qsizetype(all.size())), all.end(),
                     [](const Opened &left, const Opened &right) {
                         return left.first.lastModified() > right.first.lastModified();
                     });
    if (all.size() > size_t(kOpenedSessions))
        all.erase(all.begin() + kOpenedSessions, all.end());
    return all;
}

bool openAndFind(MainWindow &window, const Opened &opened, const QString &word)
{
    ChatPane &chat = window.splitView().chat();
    bool loaded = false;
    const auto connection = QObject::connect(&chat, &ChatPane::sessionLoaded, [&loaded] { loaded = true; });
    chat.reveal(word, std::nullopt, opened.first);
    window.splitView().show(opened.first, opened.second);
    const bool arrived = waitUntil([&] { return loaded; }, kTimeoutMs);
    QObject::disconnect(connection);
    settle(300); // the find scan, the reveal and the rows measured around it
    return arrived;
}

bool showStatistics(MainWindow &window, const Agent::Project &project)
{
    ProjectStatsView &stats = window.splitView().stats();
    bool done = false;
    const auto connection = QObject::connect(&stats, &ProjectStatsView::rendered,
                                             [&done](qsizetype loaded, qsizetype total) { done = loaded == total; });
    stats.show(project);
    stats.QWidget::show();
    const bool finished = waitUntil([&] { return done; }, kTimeoutMs);
    QObject::disconnect(connection);
    return finished;
}

void searchEverywhere(MainWindow &window, const QString &query)
{
    window.showGlobalSearch();
    QLineEdit &field = window.globalSearch()->queryField();
    for (const QChar character : query) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(&field, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(&field, &release);
    }
    settle(2000);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&field, &escape);
}

void BM_MemoryWalk(benchmark::State &state)
{
    for (auto _ : state) {
        auto services = AppDelegate::Services::standard();
        services.useTrayIcon = false;
        AppDelegate delegate(services);
        delegate.launch();
        MainWindow &window = *delegate.window();
        window.resize(1100, 700);
        SidebarPane &sidebar = window.splitView().sidebar();
        if (!waitUntil([&] { return sidebar.hasFinishedFirstLoad() && !DataLoader::shared().isLoading(); }, kTimeoutMs)) {
            state.SkipWithError("the first load did not end");
            break;
        }
        settle(5000); // the indexer builds the new sessions in the background
        state.counters["rss_after_start_MB"] = residentMegabytes();

        const auto sessions = walkSessions();
        const QStringList words{QStringLiteral("error"), QStringLiteral("function"), QStringLiteral("test")};
        for (size_t index = 0; index < sessions.size(); ++index) {
            if (!openAndFind(window, sessions[index], words[qsizetype(index) % words.size()])) {
                state.SkipWithError("a session did not load");
                break;
            }
        }
        const auto &projects = *DataLoader::shared().projects();
        for (size_t index = 0; index < std::min<size_t>(2, projects.size()); ++index) {
            if (!showStatistics(window, projects[index])) {
                state.SkipWithError("the statistics did not finish");
                break;
            }
        }
        searchEverywhere(window, QStringLiteral("refactor"));
        settle(3000); // the user reads

        state.counters["rss_after_walk_MB"] = residentMegabytes();
        state.counters["sessions_opened"] = double(sessions.size());
        delegate.shutdown();
    }
}
BENCHMARK(BM_MemoryWalk)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace kestrune

int main(int argc, char **argv)
{
    kestrune::OwnEnvironment::forceScriptInterpreter(); // as the application's main does
    kestrune::Heap::limitArenas(); // as the application's main does
    // The home, the settings, the cache and the search index of the run are its own, thrown away afterwards.
    kestrune::bench::ScratchFolder scratch;
    const QString home = scratch.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    const auto store = kestrune::writeHome(home);
    std::fprintf(stderr, "generated home: %lld bytes\n", static_cast<long long>(store.bytes));
    qputenv("KESTRUNE_HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("cache"))));
    qputenv("KESTRUNE_INDEX_DIR", QFile::encodeName(scratch.filePath(QStringLiteral("index"))));
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    kestrune::setUpApplication();
    return kestrune::bench::runBenchmarks(argc, argv);
}
