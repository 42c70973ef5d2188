// Opening a chat whose answers hold 100 formulas with MathJax installed, offscreen, as the application does:
// the opening itself (the main thread's first turn), then the longest the main thread went without turning
// its event loop (a stall the reader sees as a frozen window) until every formula is typeset and its row laid
// out again, and how long that took. Then one answer of 3,002 formulas, read at its end, in its middle and at its
// top: how soon the screen the reader is on shows its formulas, stored and then on screen (its text laid out),
// and how many times its text was laid out on the main thread.
// Each round starts a cold MathJax with an empty image cache.

#include "app/chat_view.h"
#include "app/message_text_view.h"
#include "app/text_document.h"
#include "base/notification_center.h"
#include "base/own_environment.h"
#include "render/chat_font_settings.h"
#include "render/math_rendering.h"
#include "render/mathjax_typesetter.h"
#include "render/message_render_cache.h"
#include "render/message_text_preparation.h"
#include "bench_main.h"
#include "event_loop_gaps.h"
#include "scratch_folder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

using namespace kestrune;
using namespace kestrune::bench;

namespace {

constexpr int kFormulas = 100;
constexpr int kPerAnswer = 10;

// A chat of the given answers, each after a prompt.
struct MathTranscript {
    bench::ScratchFolder folder;
    std::optional<Agent::Session> session;
    std::optional<Agent::Project> project;

    explicit MathTranscript(const QStringList &answers)
    {
        const QByteArray id = "5e55a0a1-0000-4000-8000-00000000c042";
        QByteArray bytes;
        const auto line = [&](const char *type, const QByteArray &message, int index) {
            bytes += "{\"type\":\"" + QByteArray(type) + "\",\"message\":" + message + ",\"uuid\":\"u"
                + QByteArray::number(index) + "\",\"timestamp\":\"2026-01-01T00:00:"
                + QByteArray::number(10 + index).rightJustified(2, '0') + ".000Z\",\"sessionId\":\"" + id
                + "\",\"cwd\":\"/tmp/app\"}\n";
        };
        for (int answer = 0; answer < answers.size(); ++answer) {
            line("user", "{\"role\":\"user\",\"content\":\"Derive the next result.\"}", 2 * answer);
            line("assistant",
                 "{\"role\":\"assistant\",\"model\":\"claude-sonnet-4\",\"id\":\"msg_" + QByteArray::number(answer)
                     + "\",\"type\":\"message\",\"content\":[{\"type\":\"text\",\"text\":" + jsonString(answers[answer])
                     + "}]}",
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

// Ten answers of ten formulas each (half display, half inline), every formula different.
QStringList tenAnswersOfTenFormulas()
{
    QStringList answers;
    int formula = 0;
    for (int answer = 0; answer < kFormulas / kPerAnswer; ++answer) {
        QString text = QStringLiteral("Here is the derivation.\n\n");
        for (int i = 0; i < kPerAnswer; ++i, ++formula) {
            if (i % 2 == 0) {
                text += QStringLiteral("$$\\sum_{k=1}^{%1} \\frac{k^2}{\\sqrt{k + %1}} = \\int_0^{%1} "
                                       "\\begin{pmatrix} x & %1 \\\\ 1 & y \\end{pmatrix} dx$$\n\n")
                            .arg(formula + 2);
            } else {
                text += QStringLiteral("So $\\alpha_{%1} = \\frac{\\beta^{%1}}{2}$ holds for step %1.\n\n").arg(formula);
            }
        }
        answers.append(text);
    }
    return answers;
}

void BM_OpenAChatOf100Formulas(benchmark::State &state)
{
    static MathTranscript data(tenAnswersOfTenFormulas());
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
        EventLoopGaps clock;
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
        clock.stop();
        if (rerendered() < kFormulas / kPerAnswer)
            state.SkipWithError("the formulas were not all typeset");
        // The first gap is making the view and opening the chat, which the timer cannot interrupt; the rest is
        // what the formulas cost the main thread while they are typeset and their rows laid out again.
        opening = clock.first();
        longestStall = clock.longest();
        overSixteen = clock.countOver(16);
        state.SetIterationTime(settled / 1000);
    }
    setMathTypesetter(nullptr);
    state.counters["opening_ms"] = opening;
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["stalls_over_16ms"] = overSixteen;
    state.counters["typeset_after_ms"] = settled;
}
BENCHMARK(BM_OpenAChatOf100Formulas)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int kInlineFormulas = 3000;
constexpr int kDisplayFormulas = 2;

// Two display formulas, then 3,000 short inline ones in paragraphs of twenty sentences, as a model writes out
// a long computation; every formula different, and the whole short enough to be shown uncut.
QString answerOf3000Formulas()
{
    QString text = QStringLiteral("Here are the terms.\n\n$$\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}$$\n\n"
                                  "$$\\int_0^1 x^2 \\, dx = \\frac{1}{3}$$\n\n");
    for (int i = 0; i < kInlineFormulas; ++i)
        text += QStringLiteral("Take $a_{%1}$.").arg(i) + (i % 20 == 19 ? QStringLiteral("\n\n") : QStringLiteral(" "));
    return text;
}

// A screen shown no longer than this is the view catching up with a row's new height.
constexpr double kTransientMilliseconds = 50;

// Where the reader is in the answer when its formulas arrive: where a chat opens (its end), or after a jump to
// its middle or its top.
enum class Place { End, Middle, Top };

// The part of a row's text inside the chat's viewport: the characters from the first whose line reaches into
// the viewport to the last whose line starts in it. Empty while the text is not on screen.
AttributedText textInView(const ChatView &view, MessageTextView &text)
{
    const QWidget *viewport = view.list().viewport();
    const qreal top = text.mapFrom(viewport, QPoint(0, 0)).y();
    const qreal bottom = top + viewport->height();
    const QString &string = text.text().string();
    // Characters whose line has no box of its own (a paragraph's end) take the next one's.
    const auto box = [&](qsizetype index) -> std::optional<QRectF> {
        for (qsizetype i = index; i < std::min(index + 16, string.size()); ++i) {
            if (const auto rect = text.rectForCharacterRange({i, 1}))
                return rect;
        }
        return std::nullopt;
    };
    const auto firstWhere = [&](const std::function<bool(const QRectF &)> &past) {
        qsizetype low = 0;
        qsizetype high = string.size();
        while (low < high) {
            const qsizetype middle = (low + high) / 2;
            const auto rect = box(middle);
            if (!rect || past(*rect))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    };
    const qsizetype from = firstWhere([&](const QRectF &rect) { return rect.bottom() > top; });
    const qsizetype to = firstWhere([&](const QRectF &rect) { return rect.top() >= bottom; });
    return to > from ? text.text().mid(from, to - from) : AttributedText();
}

// The formulas typeset in a text: each attachment's LaTeX.
QSet<QString> typesetFormulas(const AttributedText &text)
{
    QSet<QString> formulas;
    for (const auto &run : text.runs()) {
        if (const auto *formula = dynamic_cast<const MathAttachment *>(run.attributes().attachment.get()))
            formulas.insert(formula->latex());
    }
    return formulas;
}

// Opening a chat whose one answer holds 3,002 formulas, in a view of 1000 × 800 with a cold MathJax, the reader
// staying at the end where it opens or jumping at once to the answer's middle or top: since when the view has
// shown every formula in view typeset (none left as source) for good, when the rendering it then showed was
// stored, when all formulas are typeset, how many renderings it took to get there, how many of them were laid
// out on the main thread, and the longest the main thread went without turning its event loop meanwhile.
void BM_OpenAnAnswerOf3000Formulas(benchmark::State &state, Place place)
{
    static const QString answer = answerOf3000Formulas();
    if (answer.toUtf8().size() > kDisplayByteLimit)
        std::abort();
    static MathTranscript data({answer});
    constexpr int kAll = kInlineFormulas + kDisplayFormulas;
    double firstFormulas = 0;
    double screenStored = 0;
    double screenShown = 0;
    double all = 0;
    double renderings = 0;
    double screenFormulas = 0;
    double longestStall = 0;
    double overHundred = 0;
    qint64 fills = 0;
    for (auto _ : state) {
        MessageRenderCache::shared()->resetForTypography();
        TextDocumentCache::shared().clear();
        const qint64 fillsBefore = TextDocumentCache::shared().fills();
        setMathTypesetter(std::make_shared<MathJaxTypesetter>(2)); // a cold engine and an empty image cache
        std::unique_ptr<ChatView> view;
        bool placed = false;
        // What the view shows of the answer, looked at whenever its text or its scrolling changes: from when, and
        // the formulas in view if none of them is source.
        struct Screen {
            double since;
            std::optional<QSet<QString>> typeset;
        };
        std::vector<Screen> screens;
        const void *seenText = nullptr;
        qreal seenOrigin = -1;
        EventLoopGaps clock([&](double now) {
            MessageTextView *text = view && placed ? view->textViewForRow(1) : nullptr;
            if (!text || (text->text().identity() == seenText && view->list().scrollOrigin() == seenOrigin))
                return;
            seenText = text->text().identity();
            seenOrigin = view->list().scrollOrigin();
            const AttributedText inView = textInView(*view, *text);
            const bool typeset = inView.string().contains(kAttachmentCharacter) && !inView.string().contains(u'$');
            screens.push_back({now, typeset ? std::optional(typesetFormulas(inView)) : std::nullopt});
        });
        // Each rendering of the answer stored: when, and the text.
        std::vector<std::pair<double, AttributedText>> stored;
        const ObserverToken token = NotificationCenter::shared().addObserver(
            Notifications::messageRerendered, [&](const Notification &notification) {
                const auto rendering = MessageRenderCache::shared()->cached(notification.object.toString());
                if (rendering && rendering->attributed().string().contains(u"Take "))
                    stored.emplace_back(clock.elapsedMilliseconds(), rendering->attributed());
            });
        const auto typesetIn = [](const AttributedText &text) {
            return int(text.string().count(kAttachmentCharacter));
        };
        view = std::make_unique<ChatView>();
        view->resize(1000, 800);
        view->QWidget::show();
        view->show(*data.session, *data.project);
        while (view->rowCount() < 2 && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (place == Place::Middle)
            view->scroll(1, 0.5);
        else if (place == Place::Top)
            view->scroll(1);
        placed = true;
        while ((stored.empty() || typesetIn(stored.back().second) < kAll) && clock.elapsed() < 300000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const qint64 calm = clock.elapsed() + 500;
        while (clock.elapsed() < calm)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        clock.stop();
        if (stored.empty() || typesetIn(stored.back().second) < kAll) {
            state.SkipWithError("the formulas were not all typeset");
            break;
        }
        // Since when the screen has held no formula as source for good: a screen shown for less than a frame or
        // two, while the view catches up with a row's new height, does not count.
        const Screen *settled = nullptr;
        for (auto screen = screens.rbegin(); screen != screens.rend(); ++screen) {
            const double until = screen == screens.rbegin() ? clock.elapsedMilliseconds() : (screen - 1)->since;
            if (!screen->typeset && until - screen->since >= kTransientMilliseconds)
                break;
            if (screen->typeset)
                settled = &*screen;
        }
        if (!settled) {
            state.SkipWithError("the answer's screen does not show its formulas typeset");
            break;
        }
        // The first stored rendering with the formulas of that screen all typeset.
        screenStored = stored.back().first;
        for (const auto &[time, rendering] : stored) {
            if (typesetFormulas(rendering).contains(*settled->typeset)) {
                screenStored = time;
                break;
            }
        }
        const auto firstTypeset = std::find_if(stored.begin(), stored.end(),
                                               [&](const auto &rendering) { return typesetIn(rendering.second) > 0; });
        firstFormulas = firstTypeset == stored.end() ? 0 : firstTypeset->first;
        screenShown = settled->since;
        all = stored.back().first;
        renderings = double(std::count_if(stored.begin(), stored.end(),
                                          [&](const auto &rendering) { return typesetIn(rendering.second) > 0; }));
        screenFormulas = double(settled->typeset->size());
        // The first gap is making the view and opening the chat.
        longestStall = clock.longest();
        overHundred = clock.countOver(100);
        state.SetIterationTime(all / 1000);
        fills += TextDocumentCache::shared().fills() - fillsBefore;
        view.reset();
    }
    setMathTypesetter(nullptr);
    state.counters["first_formulas_ms"] = firstFormulas;
    state.counters["screen_stored_ms"] = screenStored;
    state.counters["screen_shown_ms"] = screenShown;
    state.counters["screen_formulas"] = screenFormulas;
    state.counters["all_typeset_ms"] = all;
    state.counters["renderings_with_formulas"] = renderings;
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["stalls_over_100ms"] = overHundred;
    state.counters["main_thread_fills"] = double(fills);
}
BENCHMARK_CAPTURE(BM_OpenAnAnswerOf3000Formulas, end, Place::End)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_OpenAnAnswerOf3000Formulas, middle, Place::Middle)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_OpenAnAnswerOf3000Formulas, top, Place::Top)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    OwnEnvironment::forceScriptInterpreter(); // as the application's main does
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KESTRUNE_TESTING", "1", 0);
    QApplication application(argc, argv);
    registerBundledFonts();
    return kestrune::bench::runBenchmarks(argc, argv);
}
