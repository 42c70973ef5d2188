// The sidebar over a home of 500 projects and 20,000 sessions from the last 90 days, interleaved in time: the first rows painted from the saved
// snapshot (decode, build the rows, lay out, paint), one keystroke in the filter field (rebuild the list,
// update the rows, repaint), and a refresh in which one session changed. Argument 0 is the projects tree,
// 1 the recents list. Then the first load of a home of 40,000 sessions as the loader streams it, a growing list
// at a time: how long the main thread's longest turn took, which is how long a key pressed then waits.

#include "app/sidebar_tree.h"
#include "app/sidebar_view.h"
#include "base/user_defaults.h"
#include "loading/sidebar_snapshot.h"
#include "synthetic_store.h"
#include "bench_main.h"
#include "event_loop_gaps.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

using namespace kestrune;

namespace {

constexpr int kProjects = 500;
constexpr int kSessionsPerProject = 40;

std::vector<Agent::Project> syntheticList(double newest = 2.0e9)
{
    static const char *const kWords[] = {"fix", "the", "parser", "add", "tests", "for", "login", "refactor",
                                         "sidebar", "cache", "why", "does", "build", "fail", "on", "ci"};
    bench::Random random(18);
    std::vector<Agent::Project> projects;
    projects.reserve(kProjects);
    for (int p = 0; p < kProjects; ++p) {
        const QString path = QStringLiteral("/home/u/src/team-%1/project-%2").arg(p % 20).arg(p, 3, 10, QChar(u'0'));
        std::vector<Agent::Session> sessions;
        sessions.reserve(kSessionsPerProject);
        for (int s = 0; s < kSessionsPerProject; ++s) {
            QStringList words;
            for (qint64 w = random.between(3, 14); w > 0; --w)
                words << QString::fromLatin1(kWords[random.between(0, 15)]);
            const auto id = QString::fromLatin1(random.uuid());
            const auto type = s % 3 == 0 ? Agent::ProviderType::Openai : Agent::ProviderType::Claude;
            sessions.emplace_back(words.join(u' '), id, path + u'/' + id + QStringLiteral(".jsonl"), path,
                                  Date(newest - double(random.between(0, 90 * 86400))), type);
        }
        Agent::Session::sortNewestFirst(sessions);
        projects.emplace_back(path, path, nullptr, std::move(sessions), true);
    }
    return DataLoader::ordered(std::move(projects));
}

SidebarView::Services services(std::vector<Agent::Project> *firstList)
{
    SidebarView::Services result;
    result.home = QStringLiteral("/home/u");
    result.firstLoad = [firstList](DataLoader::Sink sink) {
        sink.update({1, std::move(*firstList)});
        sink.finished(1);
    };
    result.publishedProjects = [] { return std::make_shared<const std::vector<Agent::Project>>(); };
    result.refreshLoad = [](SidebarRefresher::Changed, DataLoader::Sink) {};
    result.isWatching = [] { return true; };
    result.isSharedWatcher = [](const QVariant &) { return false; };
    return result;
}

void setMode(const benchmark::State &state)
{
    UserDefaults::standard().setInteger(UserDefaultsKeys::sidebarMode, state.range(0));
}

void BM_FirstRowsFromSnapshot(benchmark::State &state)
{
    setMode(state);
    const QByteArray bytes = SidebarSnapshot::encode(syntheticList());
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto decoded = SidebarSnapshot::decode(bytes);
        if (!decoded || decoded->size() != std::size_t(kProjects)) {
            state.SkipWithError("the snapshot did not decode");
            return;
        }
        SidebarView view(services(&*decoded));
        bool painted = false;
        QObject::connect(&view, &SidebarPane::firstRowPainted, [&painted] { painted = true; });
        view.resize(300, 700);
        view.show();
        while (!painted)
            QCoreApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_FirstRowsFromSnapshot)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A loaded, shown sidebar.
struct Loaded {
    explicit Loaded(const benchmark::State &state) : list(syntheticList()), view((setMode(state), services(&list)))
    {
        view.resize(300, 700);
        view.show();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    void repaint() { view.currentTree().viewport()->repaint(); }

    std::vector<Agent::Project> list;
    SidebarView view;
};

void BM_FilterKeystroke(benchmark::State &state)
{
    Loaded loaded(state);
    const QString typed = QStringLiteral("project-12");
    int length = 0;
    int direction = 1;
    for (auto _ : state) {
        // Type the word letter by letter, then delete it again.
        length += direction;
        if (length == typed.size() || length == 0)
            direction = -direction;
        loaded.view.filterField().setText(typed.left(length));
        loaded.repaint();
    }
}
BENCHMARK(BM_FilterKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RefreshWithOneChangedSession(benchmark::State &state)
{
    Loaded loaded(state);
    int scan = 2;
    double newest = 2.0e9;
    auto list = syntheticList();
    for (auto _ : state) {
        // The oldest project's last session gets a new message: it goes to the top of both lists.
        state.PauseTiming();
        newest += 10;
        auto &project = list.back();
        auto &old = project.sessions.back();
        project.sessions.back() = Agent::Session(QStringLiteral("a new message"), old.id(), old.filePath(),
                                                 old.projectId(), Date(newest), old.providerType());
        list = DataLoader::ordered(std::move(list));
        DataLoader::Update update{scan++, list};
        state.ResumeTiming();
        loaded.view.refresher().apply(std::move(update));
        loaded.repaint();
        state.PauseTiming();
        loaded.view.refresher().cooldownEnded();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RefreshWithOneChangedSession)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The first load of a large home: 200 projects of 200 sessions each, every session's last prompt 1,800
// characters long, streamed as the loader does on a thread of its own: growing lists, twenty projects more each
// time, every kPause. Reported: the main thread's longest turn from the first list to the last one shown, its
// processor time (what it costs whatever the load) and the wall time (what a key pressed then waited).
void BM_FirstLoadTurns(benchmark::State &state)
{
    setMode(state);
    constexpr int kLoadProjects = 200;
    constexpr int kLoadSessions = 200;
    constexpr int kStep = 20;
    static constexpr auto kPause = std::chrono::milliseconds(100);
    const QString prompt = QStringLiteral("a prompt") + QStringLiteral(" words").repeated(300);
    std::vector<Agent::Project> all;
    for (int p = 0; p < kLoadProjects; ++p) {
        const QString path = QStringLiteral("/home/u/src/project-%1").arg(p);
        std::vector<Agent::Session> sessions;
        for (int s = 0; s < kLoadSessions; ++s) {
            const QString id = QStringLiteral("5e55a0a1-0000-4000-8000-%1").arg(p * kLoadSessions + s, 12, 10, QChar(u'0'));
            sessions.emplace_back(prompt, id, path + u'/' + id + QStringLiteral(".jsonl"), path,
                                  Date(1.9e9 - double(p * kLoadSessions + s) * 60), Agent::ProviderType::Claude);
        }
        all.emplace_back(path, path, nullptr, std::move(sessions), true);
    }
    std::vector<std::vector<Agent::Project>> lists;
    for (int shown = kStep; shown <= kLoadProjects; shown += kStep)
        lists.push_back(DataLoader::ordered({all.begin(), all.begin() + shown}));
    const std::size_t total = std::size_t(kLoadProjects) * kLoadSessions;

    for (auto _ : state) {
        std::thread loader;
        SidebarView::Services services = ::services(nullptr);
        services.firstLoad = [&loader, &lists](DataLoader::Sink sink) {
            loader = std::thread([lists, sink = std::move(sink)]() mutable {
                for (auto &list : lists) {
                    std::this_thread::sleep_for(kPause); // the first one also lets the view show first
                    sink.update({1, std::move(list)});
                }
                sink.finished(1);
            });
        };
        SidebarView view(std::move(services));
        view.resize(300, 700);
        view.show();
        // Measured from the first list on: making and showing the view is not part of the load.
        bench::EventLoopGaps gaps;
        while (view.dataSource().allFlatSessions().size() < total || !view.hasFinishedFirstLoad())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        gaps.stop();
        loader.join();
        state.counters["longest_turn_ms"] = gaps.longest();
        state.counters["longest_turn_cpu_ms"] = gaps.longestCpu();
        state.counters["turns_over_100ms"] = gaps.countOver(100);
    }
}
BENCHMARK(BM_FirstLoadTurns)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KESTRUNE_TESTING", "1", 0); // the mode goes to a throwaway settings file
    QApplication application(argc, argv);
    return kestrune::bench::runBenchmarks(argc, argv);
}
