// Opening a chat whose answers hold 100 formulas with MathJax installed, offscreen, as the application does:
// the opening itself (the main thread's first turn), then the longest the main thread went without turning
// its event loop (a stall the reader sees as a frozen window) until every formula is typeset and its row laid
// out again, and how long that took. Each round starts a cold MathJax with an empty image cache.

#include "app/chat_view.h"
#include "base/notification_center.h"
#include "render/chat_font_settings.h"
#include "render/math_rendering.h"
#include "render/mathjax_typesetter.h"
#include "render/message_render_cache.h"
#include "bench_main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace kestrune;

namespace {

constexpr int kFormulas = 100;
constexpr int kPerAnswer = 10;

QByteArray jsonString(const QString &text)
{
    QByteArray out = "\"";
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        default: out += QString(c).toUtf8(); break;
        }
    }
    return out + '"';
}

// Ten answers of ten formulas each (half display, half inline), every formula different, after a prompt.
struct MathTranscript {
    QTemporaryDir folder;
    std::optional<Agent::Session> session;
    std::optional<Agent::Project> project;

    MathTranscript()
    {
        const QByteArray id = "5e55a0a1-0000-4000-8000-00000000c042";
        QByteArray bytes;
        int formula = 0;
        const auto line = [&](const char *type, const QByteArray &message, int index) {
            bytes += "{\"type\":\"" + QByteArray(type) + "\",\"message\":" + message + ",\"uuid\":\"u"
                + QByteArray::number(index) + "\",\"timestamp\":\"2026-01-01T00:00:"
                + QByteArray::number(10 + index).rightJustified(2, '0') + ".000Z\",\"sessionId\":\"" + id
                + "\",\"cwd\":\"/tmp/app\"}\n";
        };
        for (int answer = 0; answer < kFormulas / kPerAnswer; ++answer) {
            line("user", "{\"role\":\"user\",\"content\":\"Derive the next result.\"}", 2 * answer);
            QString text = QStringLiteral("Here is the derivation.\n\n");
            for (int i = 0; i < kPerAnswer; ++i, ++formula) {
                if (i % 2 == 0) {
                    text += QStringLiteral("$$\\sum_{k=1}^{%1} \\frac{k^2}{\\sqrt{k + %1}} = \\int_0^{%1} "
                                           "\\begin{pmatrix} x & %1 \\\\ 1 & y \\end{pmatrix} dx$$\n\n")
                                .arg(formula + 2);
                } else {
                    text += QStringLiteral("So $\\alpha_{%1} = \\frac{\\beta^{%1}}{2}$ holds for step %1.\n\n")
                                .arg(formula);
                }
            }
            line("assistant",
                 "{\"role\":\"assistant\",\"model\":\"claude-sonnet-4\",\"id\":\"msg_" + QByteArray::number(answer)
                     + "\",\"type\":\"message\",\"content\":[{\"type\":\"text\",\"text\":" + jsonString(text) + "}]}",
                 2 * answer + 1);
        }
        const QString path = folder.filePath(QString::fromLatin1(id) + QStringLiteral(".jsonl"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
        session.emplace(std::nullopt, QString::fromLatin1(id), path, QStringLiteral("-tmp-app"), Date::now(),
                        Agent::ProviderType::Claude);
        project.emplace(QStringLiteral("-tmp-app"), QStringLiteral("/tmp/app"));
    }
};

void BM_OpenAChatOf100Formulas(benchmark::State &state)
{
    static MathTranscript data;
    setMathTypesetter(std::make_shared<MathJaxTypesetter>(2));
    double opening = 0;
    double longestStall = 0;
    double overSixteen = 0;
    double settled = 0;
    for (auto _ : state) {
        MessageRenderCache::shared()->resetForTypography();
        setMathTypesetter(std::make_shared<MathJaxTypesetter>(2)); // a cold engine and an empty image cache
        // Answers stored with all their formulas typeset.
        QSet<QString> typeset;
        const ObserverToken token = NotificationCenter::shared().addObserver(
            Notifications::messageRerendered, [&typeset](const Notification &notification) {
                const QString key = notification.object.toString();
                const auto rendering = MessageRenderCache::shared()->cached(key);
                if (rendering && rendering->attributed().string().count(kAttachmentCharacter) >= kPerAnswer)
                    typeset.insert(key);
            });
        const auto rerendered = [&typeset] { return int(typeset.size()); };
        // A timer that fires whenever the loop turns: the gaps between its shots are the main thread's stalls.
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        std::vector<double> gaps;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            gaps.push_back(double(now - last) / 1e6);
            last = now;
        });
        ticker.start(0);
        auto view = std::make_unique<ChatView>();
        view->resize(1000, 800);
        view->QWidget::show();
        view->show(*data.session, *data.project);
        // Every answer is rendered again with its formulas; then the rows settle.
        while (rerendered() < kFormulas / kPerAnswer && clock.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        settled = double(clock.elapsed());
        const qint64 calm = clock.elapsed() + 500;
        while (clock.elapsed() < calm)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        ticker.stop();
        if (rerendered() < kFormulas / kPerAnswer)
            state.SkipWithError("the formulas were not all typeset");
        // The first gap is making the view and opening the chat, which the timer cannot interrupt; the rest is
        // what the formulas cost the main thread while they are typeset and their rows laid out again.
        opening = gaps.empty() ? 0 : gaps.front();
        longestStall = gaps.size() < 2 ? 0 : *std::max_element(gaps.begin() + 1, gaps.end());
        overSixteen = double(std::count_if(gaps.begin() + 1, gaps.end(), [](double gap) { return gap > 16; }));
        state.SetIterationTime(settled / 1000);
    }
    setMathTypesetter(nullptr);
    state.counters["opening_ms"] = opening;
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["stalls_over_16ms"] = overSixteen;
    state.counters["typeset_after_ms"] = settled;
}
BENCHMARK(BM_OpenAChatOf100Formulas)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KESTRUNE_TESTING", "1", 0);
    QApplication application(argc, argv);
    registerBundledFonts();
    return kestrune::bench::runBenchmarks(argc, argv);
}
