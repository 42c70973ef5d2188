// The chat view opening and paging through the hardest chats to show, offscreen, as a reader does with Page Up
// and Page Down: a chat of 256 KB whose answers hold every Markdown form (tables, code in many languages,
// lists, quotes, links, images, formulas, tool calls), once as answers of 16 KB and once as one answer of all
// of it, and an answer of 3,000 runs formatted in turns. Formulas are typeset by MathJax as in the
// application. Beside it spin no processes, or as many as the machine has cores, at the same priority and in a
// session of their own, as a parallel build started in another terminal would. Reported: how late the main
// thread answers from the click that opens the chat to the last page (the longest gap between two turns of its
// event loop, which is what the application's latency probe sees) and the processor time of the longest such
// turn, which shows the work that held it whatever the load; the longest key; and how many documents were
// filled on the main thread.
//
// With --write-home DIR it writes the chats as a home folder instead, for the application itself
// (scripts/latency-probe.sh).

#include "app/chat_view.h"
#include "app/message_text_view.h"
#include "app/text_document.h"
#include "base/own_environment.h"
#include "render/chat_font_settings.h"
#include "render/math_rendering.h"
#include "render/mathjax_typesetter.h"
#include "render/message_render_cache.h"
#include "bench_main.h"
#include "event_loop_gaps.h"
#include "hostile_chats.h"
#include "scratch_folder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrune;

namespace {

enum Chat { AllFormsIn16KiBAnswers, AllFormsInOneAnswer, MixedRuns };

struct HostileTranscript {
    bench::ScratchFolder folder;
    std::optional<Agent::Session> session;
    std::optional<Agent::Project> project;

    explicit HostileTranscript(Chat chat)
    {
        using namespace bench::HostileChats;
        const QByteArray id = sessionId(int(chat) + 10);
        const QByteArray bytes = chat == MixedRuns ? mixedRuns(id, 3000, 3000)
            : chat == AllFormsInOneAnswer          ? allForms(id, 256 * 1024, 256 * 1024)
                                                   : allForms(id, 256 * 1024, 16 * 1024);
        const QString path = folder.filePath(QString::fromLatin1(id) + QStringLiteral(".jsonl"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
        session.emplace(std::nullopt, QString::fromLatin1(id), path, QStringLiteral("-tmp-hostile"), Date::now(), Agent::ProviderType::Claude);
        project.emplace(QStringLiteral("-tmp-hostile"), QStringLiteral("/tmp/hostile"));
    }
};

template<typename Done>
void pumpUntil(Done done, int timeoutMilliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMilliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Processes that keep the processor busy while this lives, all in one session of their own, as the compilers of a
// build started in another terminal: the scheduler shares the processor between sessions first.
class Burners {
public:
    explicit Burners(int count)
    {
        if (count <= 0)
            return;
        m_session = ::fork();
        if (m_session != 0)
            return;
        // They go with the benchmark, whichever way it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setsid();
        for (int index = 1; index < count; ++index) {
            if (::fork() == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                break;
            }
        }
        volatile quint64 spins = 0;
        while (true)
            spins = spins + 1;
    }
    ~Burners()
    {
        if (m_session <= 0)
            return;
        ::kill(-m_session, SIGKILL);
        ::waitpid(m_session, nullptr, 0);
    }
    Burners(const Burners &) = delete;
    Burners &operator=(const Burners &) = delete;

private:
    pid_t m_session = 0;
};

// Opens the chat, then pages to its top and back to its end, a key every 150 ms, while formulas arrive.
void BM_PageThroughHostileChat(benchmark::State &state)
{
    const Chat chat = Chat(state.range(0));
    HostileTranscript data(chat);
    double longestGap = 0;
    double longestGapCpu = 0;
    double longestKey = 0;
    qint64 fills = 0;
    int keys = 0;
    for (auto _ : state) {
        MessageRenderCache::shared()->resetForTypography();
        TextDocumentCache::shared().clear();
        setMathTypesetter(std::make_shared<MathJaxTypesetter>(2)); // a cold engine and an empty image cache
        auto view = std::make_unique<ChatView>();
        view->resize(1000, 800);
        view->QWidget::show();
        QCoreApplication::processEvents();
        const Burners burners(int(state.range(1)));
        const qint64 fillsBefore = TextDocumentCache::shared().fills();

        bench::EventLoopGaps clock;
        bool loaded = false;
        QObject::connect(view.get(), &ChatPane::sessionLoaded, [&] { loaded = true; });
        view->show(*data.session, *data.project);
        pumpUntil([&] { return loaded; }, 60000);
        pumpUntil([] { return false; }, 2000); // the reader looks at the end a moment
        auto &list = view->list();
        const auto press = [&](Qt::Key key) {
            QElapsedTimer keyClock;
            keyClock.start();
            QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(&list, &event);
            list.viewport()->repaint();
            longestKey = std::max(longestKey, double(keyClock.nsecsElapsed()) / 1e6);
            const qint64 next = clock.elapsed() + 150;
            pumpUntil([&] { return clock.elapsed() >= next; }, 150);
            ++keys;
        };
        const qreal top = -list.contentInsets().top();
        for (int page = 0; page < 400 && list.scrollOrigin() > top; ++page)
            press(Qt::Key_PageUp);
        for (int page = 0; page < 400 && !view->isAtEnd(); ++page)
            press(Qt::Key_PageDown);
        clock.stop();
        longestGap = std::max(longestGap, clock.longest(true));
        longestGapCpu = std::max(longestGapCpu, clock.longestCpu());
        fills += TextDocumentCache::shared().fills() - fillsBefore;
        view.reset();
        setMathTypesetter(nullptr);
    }
    state.counters["longest_gap_ms"] = longestGap;
    state.counters["longest_gap_cpu_ms"] = longestGapCpu;
    state.counters["longest_key_ms"] = longestKey;
    state.counters["main_thread_fills"] = double(fills);
    state.counters["keys"] = keys;
}
BENCHMARK(BM_PageThroughHostileChat)
    ->ArgNames({"chat", "burners"})
    ->ArgsProduct({{AllFormsIn16KiBAnswers, AllFormsInOneAnswer, MixedRuns}, {0, int64_t(std::thread::hardware_concurrency())}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    OwnEnvironment::forceScriptInterpreter(); // as the application's main does
    if (argc == 3 && std::strcmp(argv[1], "--write-home") == 0)
        return bench::HostileChats::writeHome(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KESTRUNE_TESTING", "1", 0);
    QApplication application(argc, argv);
    registerBundledFonts();
    // As the application warms up at launch: the fonts and the text machinery are loaded before a chat opens.
    {
        MessageTextView view;
        const ChatMessage sample(QStringLiteral("w"), MessageRole::Assistant, MessageContent::text(RenderWarmup::sampleMarkdown()));
        view.setText(MessageRenderCache::render(sample, {}, std::nullopt)->attributed());
        (void)view.height(600);
    }
    return kestrune::bench::runBenchmarks(argc, argv);
}
