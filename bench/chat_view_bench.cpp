// The chat view over a synthetic Claude Code transcript of 10,000 messages, offscreen: opening it until its end
// is painted, one scroll step up (layout of the newly visible rows and a repaint; median and 99th percentile),
// a jump to the end after an in-chat find with many matches stepped to the next match (the main thread's work
// for the jump and its repaint, then with the event loop's next turn), a turn appended by the agent until its
// rows are painted after the change notice, and the process's resident memory with the transcript open.

#include "app/chat_find.h"
#include "app/chat_find_bar.h"
#include "app/chat_view.h"
#include "app/text_document.h"
#include "base/notification_center.h"
#include "render/chat_font_settings.h"
#include "render/message_render_cache.h"
#include "synthetic_store.h"
#include "bench_main.h"
#include "process_status.h"
#include "scratch_folder.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

using namespace kestrune;

namespace {

constexpr qint64 kMessages = 10000;

struct Transcript {
    bench::ScratchFolder folder;
    QString path;
    std::unique_ptr<bench::ClaudeTranscriptWriter> writer;
    std::optional<Agent::Session> session;
    std::optional<Agent::Project> project;

    Transcript()
    {
        const QByteArray id = "5e55a0a1-0000-4000-8000-00000000b001";
        writer = std::make_unique<bench::ClaudeTranscriptWriter>(19, id, "/tmp/app");
        QByteArray bytes;
        while (writer->messageLines() < kMessages)
            writer->appendTurn(bytes);
        path = folder.filePath(QString::fromLatin1(id) + QStringLiteral(".jsonl"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
        session.emplace(std::nullopt, QString::fromLatin1(id), path, QStringLiteral("-tmp-app"), Date::now(),
                        Agent::ProviderType::Claude);
        project.emplace(QStringLiteral("-tmp-app"), QStringLiteral("/tmp/app"));
    }
    void appendTurn()
    {
        QByteArray bytes;
        writer->appendTurn(bytes);
        QFile file(path);
        if (!file.open(QIODevice::Append) || file.write(bytes) != bytes.size())
            std::abort();
    }
};

Transcript &transcript()
{
    static Transcript shared;
    return shared;
}

template<typename Done>
void pumpUntil(Done done, int timeoutMilliseconds = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMilliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// A chat view with the transcript open and its end painted; returns the milliseconds that took.
double open(ChatView &view)
{
    auto &data = transcript();
    bool loaded = false;
    const auto connection = QObject::connect(&view, &ChatPane::sessionLoaded, [&] { loaded = true; });
    QElapsedTimer clock;
    clock.start();
    view.show(*data.session, *data.project);
    pumpUntil([&] { return loaded; });
    QCoreApplication::processEvents(); // the second scroll to the end and the first height updates
    view.list().viewport()->repaint();
    QObject::disconnect(connection);
    return double(clock.nsecsElapsed()) / 1e6;
}

std::unique_ptr<ChatView> makeView()
{
    auto view = std::make_unique<ChatView>();
    view->resize(1000, 800);
    view->QWidget::show();
    return view;
}

qint64 residentKilobytes()
{
    return processStatusBytes("VmRSS") / 1024;
}

// Resident memory with the transcript open, first, before other rounds leave freed memory behind.
void BM_MemoryWithTranscriptOpen(benchmark::State &state)
{
    transcript();
    const qint64 before = residentKilobytes();
    std::unique_ptr<ChatView> view;
    for (auto _ : state) {
        view = makeView();
        open(*view);
    }
    pumpUntil([] { return false; }, 2000); // the render prefetch of the last rows finishes
    state.counters["rows"] = double(view->rowCount());
    state.counters["rss_MB"] = double(residentKilobytes()) / 1024;
    state.counters["rss_growth_MB"] = double(residentKilobytes() - before) / 1024;
}
BENCHMARK(BM_MemoryWithTranscriptOpen)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenShowsTheEnd(benchmark::State &state)
{
    transcript();
    int rows = 0;
    for (auto _ : state) {
        MessageRenderCache::shared()->resetForTypography(); // nothing rendered or measured from the last round
        auto view = makeView();
        const double milliseconds = open(*view);
        state.SetIterationTime(milliseconds / 1000);
        rows = view->rowCount();
        if (!view->isAtEnd() || rows == 0)
            state.SkipWithError("the end is not on screen");
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_OpenShowsTheEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same without reading the file: the transcript is read once, and every load hands out a copy. What is
// left is the view's own part: installing the rows, estimating their heights, rendering and measuring the
// rows on screen, and painting.
void BM_OpenShowsTheEndOfALoadedTranscript(benchmark::State &state)
{
    auto &data = transcript();
    const auto loaded = ChatTranscript::load(*data.session, *data.project);
    if (!loaded)
        std::abort();
    const ChatTranscript rows = *loaded;
    for (auto _ : state) {
        MessageRenderCache::shared()->resetForTypography();
        auto dependencies = ChatView::Dependencies::standard();
        dependencies.work.load = [&rows](const Agent::Session &, const Agent::Project &, const std::atomic<bool> *) {
            return ChatTranscript::Result(rows);
        };
        ChatView view(nullptr, dependencies);
        view.resize(1000, 800);
        view.QWidget::show();
        state.SetIterationTime(open(view) / 1000);
    }
}
BENCHMARK(BM_OpenShowsTheEndOfALoadedTranscript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScrollStep(benchmark::State &state)
{
    auto view = makeView();
    open(*view);
    auto &list = view->list();
    std::vector<double> steps;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        list.scrollToOrigin(list.scrollOrigin() - 40);
        list.viewport()->repaint();
        steps.push_back(double(clock.nsecsElapsed()) / 1e6);
        // Between steps, as between frames: background renders arrive and heights settle.
        QCoreApplication::processEvents();
        if (list.scrollOrigin() <= -list.contentInsets().top())
            list.scrollToEnd();
    }
    std::sort(steps.begin(), steps.end());
    state.counters["median_ms"] = steps[steps.size() / 2];
    state.counters["p99_ms"] = steps[std::min(steps.size() - 1, steps.size() * 99 / 100)];
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond)->Iterations(2000);

// The CPU time the calling thread has used: on a busy machine, the work itself without the waits.
double mainThreadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Percentiles of a list of milliseconds.
void reportTimes(benchmark::State &state, std::vector<double> times, const char *name)
{
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    state.counters[std::string(name) + "_median_ms"] = times[times.size() / 2];
    state.counters[std::string(name) + "_max_ms"] = times.back();
}

// The reader finds a phrase with many matches, steps to the next match (the chat scrolls up to it) and jumps
// back to the end (Ctrl+Down), again and again: the rows at the end were laid out before, and must not be again.
void BM_JumpToEndAfterFind(benchmark::State &state)
{
    MessageRenderCache::shared()->resetForTypography();
    TextDocumentCache::shared().clear();
    auto view = makeView();
    open(*view);
    ChatFind &find = view->find();
    find.revealQuery(QStringLiteral("mutex queue"), std::nullopt);
    const QRegularExpression complete(QStringLiteral("^\\d+ of \\d+$"));
    pumpUntil([&] { return complete.match(find.findBar().matchLabel()->text()).hasMatch(); });
    const auto matches = find.matches().size();
    if (matches < 50)
        state.SkipWithError("too few matches for the case");
    pumpUntil([] { return false; }, 500); // the first reveal and the renders it started
    qint64 jumpFills = 0;
    std::vector<double> jumps;
    std::vector<double> jumpsCpu;
    std::vector<double> turns;
    for (auto _ : state) {
        find.stepFindMatch(1);
        pumpUntil([] { return false; }, 100); // the match placed, its rows rendered and measured
        const qint64 fillsBefore = TextDocumentCache::shared().fills();
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = mainThreadMilliseconds();
        view->jumpToEnd();
        view->list().viewport()->repaint();
        jumps.push_back(double(clock.nsecsElapsed()) / 1e6);
        jumpsCpu.push_back(mainThreadMilliseconds() - cpuBefore);
        QCoreApplication::processEvents();
        view->list().viewport()->repaint();
        turns.push_back(double(clock.nsecsElapsed()) / 1e6);
        jumpFills += TextDocumentCache::shared().fills() - fillsBefore;
        state.SetIterationTime(jumps.back() / 1000);
        if (!view->isAtEnd())
            state.SkipWithError("the end is not on screen");
    }
    state.counters["matches"] = double(matches);
    // Texts filled and laid out by the jumps: none once the end was shown before.
    state.counters["fills_per_jump"] = double(jumpFills) / double(jumps.size());
    reportTimes(state, jumps, "jump");
    reportTimes(state, jumpsCpu, "jump_cpu");
    reportTimes(state, turns, "jump_and_turn");
}
BENCHMARK(BM_JumpToEndAfterFind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_AppendedTurnVisible(benchmark::State &state)
{
    auto view = makeView();
    open(*view);
    for (auto _ : state) {
        const int rows = view->rowCount();
        transcript().appendTurn();
        QElapsedTimer clock;
        clock.start();
        NotificationCenter::shared().post(Notifications::sessionsChanged, {},
                                          {{QStringLiteral("paths"), QStringList{transcript().path}}});
        pumpUntil([&] { return view->rowCount() > rows; });
        view->list().viewport()->repaint();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!view->isAtEnd())
            state.SkipWithError("the new rows are not on screen");
    }
}
BENCHMARK(BM_AppendedTurnVisible)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KESTRUNE_TESTING", "1", 0);
    QApplication application(argc, argv);
    registerBundledFonts();
    return kestrune::bench::runBenchmarks(argc, argv);
}
