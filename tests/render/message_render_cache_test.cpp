#include "render/message_render_cache.h"

#include "base/notification_center.h"
#include "render/math_rendering.h"
#include "render/mathjax_typesetter.h"

#include "message_fixtures.h"
#include "../event_loop.h"

#include <QCoreApplication>
#include <QImage>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kestrune {
namespace {

using namespace kestrune::testing;

// Runs the main thread's queued deliveries until done() holds.
bool waitUntil(const std::function<bool()> &done)
{
    return testing::pumpUntil(done);
}

ChatMessage assistant(const QString &id, const QString &text)
{
    return ChatMessage(id, MessageRole::Assistant, MessageContent::text(text));
}

// Python code of exactly `length` UTF-16 units in one fenced block.
ChatMessage codeMessage(const QString &id, qsizetype length, const QString &language = QStringLiteral("python"))
{
    QString code;
    while (code.size() + 6 <= length)
        code += QStringLiteral("x = 1\n");
    code += QString(length - code.size(), u'#');
    return assistant(id, QStringLiteral("Code:\n\n```") + language + u'\n' + code + QStringLiteral("\n```\n"));
}

bool isColoured(const RenderedMessage &rendering)
{
    for (const auto &run : rendering.attributed().runs()) {
        const auto &attributes = run.attributes();
        if (attributes.codeLanguage && attributes.foreground && attributes.foreground->role != ColorRole::Label)
            return true;
    }
    return false;
}

struct RerenderedKeys {
    QStringList keys;
    ObserverToken token = NotificationCenter::shared().addObserver(
        Notifications::messageRerendered, [this](const Notification &n) { keys.append(n.object.toString()); });
};

TEST(MessageRenderCache, RenderKeys)
{
    const QString scope = QStringLiteral("claude|/p|s");
    const QString a = MessageRenderCache::renderKey(assistant(QStringLiteral("m"), QStringLiteral("one")), scope);
    const QString b = MessageRenderCache::renderKey(assistant(QStringLiteral("m"), QStringLiteral("two")), scope);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(scope + QChar(1) + QStringLiteral("m") + QChar(1)));
    const QString tools = MessageRenderCache::renderKey(toolRow({call(QStringLiteral("A"), QStringLiteral("1")),
                                                                 result(QStringLiteral("1"), QStringLiteral("x"))}),
                                                        scope);
    EXPECT_TRUE(tools.endsWith(QStringLiteral("tools2")));
}

TEST(MessageRenderCache, HighlightsUpTo8192UnitsAtOnceAndLongerCodeLater)
{
    // The highlighter's own time limit would leave code plain on a slow sanitizer run.
    const auto cache = MessageRenderCache::create(std::chrono::minutes(1));
    RerenderedKeys rerendered;

    const ChatMessage exact = codeMessage(QStringLiteral("exact"), 8192);
    const auto now = cache->rendered(exact, QStringLiteral("k1"), std::nullopt);
    EXPECT_TRUE(isColoured(*now));

    const ChatMessage longer = codeMessage(QStringLiteral("long"), 9000);
    const auto plain = cache->rendered(longer, QStringLiteral("k2"), std::nullopt);
    EXPECT_FALSE(isColoured(*plain));
    ASSERT_TRUE(waitUntil([&] { return rerendered.keys.contains(QStringLiteral("k2")); }));
    const auto later = cache->cached(QStringLiteral("k2"));
    ASSERT_TRUE(later);
    EXPECT_TRUE(isColoured(*later));
    EXPECT_EQ(later->attributed().string(), plain->attributed().string());

    // Without a language, or in a language without a grammar: never coloured, no notification.
    const auto unfenced = cache->rendered(codeMessage(QStringLiteral("n"), 100, QString()), QStringLiteral("k3"), std::nullopt);
    EXPECT_FALSE(isColoured(*unfenced));
    cache->rendered(codeMessage(QStringLiteral("u"), 9000, QStringLiteral("cobol")), QStringLiteral("k4"), std::nullopt);
    // A later message through the same queue proves the earlier one is done.
    cache->rendered(codeMessage(QStringLiteral("marker"), 9000), QStringLiteral("k5"), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return rerendered.keys.contains(QStringLiteral("k5")); }));
    EXPECT_FALSE(rerendered.keys.contains(QStringLiteral("k4")));
    EXPECT_FALSE(isColoured(*cache->cached(QStringLiteral("k4"))));
}

TEST(MessageRenderCache, OnDemandRenderingWinsOverPrefetch)
{
    const auto cache = MessageRenderCache::create();
    RerenderedKeys rerendered;
    const ChatMessage message = assistant(QStringLiteral("m"), QStringLiteral("Hello *there*"));
    const QString key = QStringLiteral("s\u0001m\u0001x");
    cache->prefetch({{key, message}}, std::nullopt);
    EXPECT_TRUE(cache->isPrefetching(key));
    const auto onDemand = cache->rendered(message, key, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !cache->isPrefetching(key); }));
    EXPECT_EQ(cache->cached(key), onDemand);
    EXPECT_TRUE(rerendered.keys.isEmpty());
}

TEST(MessageRenderCache, PrefetchStoresAndAnnounces)
{
    const auto cache = MessageRenderCache::create();
    RerenderedKeys rerendered;
    std::vector<std::pair<QString, ChatMessage>> rows;
    for (int i = 0; i < 3; ++i) {
        const ChatMessage message = assistant(QString::number(i), QStringLiteral("Row %1").arg(i));
        rows.emplace_back(MessageRenderCache::renderKey(message, QStringLiteral("s")), message);
    }
    cache->prefetch(rows, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return rerendered.keys.size() == 3; }));
    for (const auto &[key, message] : rows)
        EXPECT_TRUE(cache->cached(key));
}

TEST(MessageRenderCache, AResetDropsWorkInFlight)
{
    const auto cache = MessageRenderCache::create();
    RerenderedKeys rerendered;
    std::vector<std::pair<QString, ChatMessage>> rows;
    for (int i = 0; i < 40; ++i) {
        const ChatMessage message = codeMessage(QString::number(i), 300);
        rows.emplace_back(MessageRenderCache::renderKey(message, QStringLiteral("s")), message);
    }
    cache->prefetch(rows, std::nullopt);
    cache->resetForTypography();
    ASSERT_TRUE(waitUntil([&] {
        return std::none_of(rows.begin(), rows.end(), [&](const auto &row) { return cache->isPrefetching(row.first); });
    }));
    for (const auto &[key, message] : rows)
        EXPECT_FALSE(cache->cached(key));
    EXPECT_TRUE(rerendered.keys.isEmpty());

    // Renderings made with an old set of open calls are not stored either.
    const ChatMessage tools = toolRow({call(QStringLiteral("Bash"), QStringLiteral("t1"))});
    const QString key = MessageRenderCache::renderKey(tools, QStringLiteral("s"));
    cache->prefetch({{key, tools}}, std::nullopt);
    EXPECT_EQ(cache->openToolCalls({QStringLiteral("call:t1")}), ToolCallKeys{QStringLiteral("call:t1")});
    EXPECT_TRUE(cache->openToolCalls({QStringLiteral("call:t1")}).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !cache->isPrefetching(key); }));
    EXPECT_FALSE(cache->cached(key));
}

TEST(MessageRenderCache, ABatchForAnotherSessionStopsTheRunningOne)
{
    const auto cache = MessageRenderCache::create();
    std::vector<std::pair<QString, ChatMessage>> first;
    for (int i = 0; i < 300; ++i) {
        const ChatMessage message = codeMessage(QString::number(i), 2000);
        first.emplace_back(MessageRenderCache::renderKey(message, QStringLiteral("one")), message);
    }
    const ChatMessage other = assistant(QStringLiteral("o"), QStringLiteral("Other session"));
    const QString otherKey = MessageRenderCache::renderKey(other, QStringLiteral("two"));
    cache->prefetch(first, std::nullopt);
    cache->prefetch({{otherKey, other}}, std::nullopt);
    const auto anyPrefetching = [&] {
        return cache->isPrefetching(otherKey)
            || std::any_of(first.begin(), first.end(), [&](const auto &row) { return cache->isPrefetching(row.first); });
    };
    ASSERT_TRUE(waitUntil([&] { return !anyPrefetching(); }));
    EXPECT_TRUE(cache->cached(otherKey));
    const auto rendered = std::count_if(first.begin(), first.end(), [&](const auto &row) { return bool(cache->cached(row.first)); });
    EXPECT_LT(rendered, 300);
}

TEST(MessageRenderCache, MeasuredHeightsSurviveForget)
{
    const auto cache = MessageRenderCache::create();
    cache->setMeasuredHeight(120, QStringLiteral("k"), 500);
    EXPECT_EQ(cache->measuredHeight(QStringLiteral("k"), 500), 120);
    EXPECT_EQ(cache->measuredHeight(QStringLiteral("k"), 501), std::nullopt);
    cache->forget(QStringLiteral("k"));
    EXPECT_EQ(cache->measuredHeight(QStringLiteral("k"), 500), std::nullopt);
}

// Renderings are kept by what they hold, not by their number: a few large ones push out the oldest.
TEST(MessageRenderCache, KeepsRenderingsUpToItsByteLimit)
{
    const auto cache = MessageRenderCache::create();
    const QString text(1'000'000, u'x');
    const auto key = [](int index) { return QStringLiteral("s\u0001m%1\u0001x").arg(index); };
    const qsizetype each = cache->rendered(assistant(QStringLiteral("m0"), text), key(0), std::nullopt)->approximateBytes();
    ASSERT_GT(each, 100'000);
    const int count = int(2 * MessageRenderCache::kByteLimit / each) + 1;
    for (int index = 1; index < count; ++index)
        (void)cache->rendered(assistant(QStringLiteral("m%1").arg(index), text), key(index), std::nullopt);
    EXPECT_EQ(cache->cached(key(0)), nullptr) << "the oldest went";
    qsizetype kept = 0;
    for (int index = 0; index < count; ++index) {
        if (const auto rendering = cache->cached(key(index)))
            kept += rendering->approximateBytes();
    }
    EXPECT_LE(kept, MessageRenderCache::kByteLimit);
    EXPECT_NE(cache->cached(key(count - 1)), nullptr);
}

TEST(MessageRenderCache, ToolRowsHaveSmallerDetails)
{
    const ChatMessage row = toolRow({call(QStringLiteral("Bash"), QStringLiteral("t1"), object({{"command", text("ls")}})),
                                     result(QStringLiteral("t1"), QStringLiteral("listing"))});
    const auto rendering = MessageRenderCache::render(row, {QStringLiteral("call:t1")}, std::nullopt);
    const AttributedText &text = rendering->attributed();
    const int header = text.attributesAt(text.string().indexOf(u"Bash")).font->pixelSize();
    EXPECT_EQ(text.attributesAt(text.string().indexOf(u"listing")).font->pixelSize(), header - 2);
}

// Draws a box for every formula and notes whether it ever ran on the main thread.
class ThreadNotingTypesetter final : public MathTypesetter {
public:
    std::optional<MathImage> typeset(const QString &latex, qreal, QColor color, Style) override
    {
        onMainThread = onMainThread || QThread::currentThread() == QCoreApplication::instance()->thread();
        ++calls;
        QImage image(int(10 * latex.size()), 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(color);
        return MathImage{image, 1};
    }
    std::atomic<bool> onMainThread = false;
    std::atomic<int> calls = 0;
};

// Typesetting can take seconds: a rendering made on the main thread shows formulas as source, and the render
// queue's rendering with the formulas replaces it, announced like a highlighted one, heights forgotten.
TEST(MessageRenderCache, TheMainThreadNeverWaitsForFormulas)
{
    const auto typesetter = std::make_shared<ThreadNotingTypesetter>();
    setMathTypesetter(typesetter);
    const auto cache = MessageRenderCache::create();
    RerenderedKeys rerendered;
    const ChatMessage message = assistant(QStringLiteral("m"), QStringLiteral("Area: $$\\pi r^2$$ and $x_1$."));
    const QString key = MessageRenderCache::renderKey(message, QStringLiteral("s"));
    const auto first = cache->rendered(message, key, std::nullopt);
    EXPECT_TRUE(first->attributed().string().contains(QStringLiteral("$$\\pi r^2$$")));
    EXPECT_TRUE(first->attributed().string().contains(QStringLiteral("$x_1$")));
    cache->setMeasuredHeight(30, key, 500);
    // Asked again before the formulas are typeset: the same rendering, no second typesetting.
    EXPECT_EQ(cache->rendered(message, key, std::nullopt), first);

    ASSERT_TRUE(waitUntil([&] { return rerendered.keys.contains(key); }));
    const auto typeset = cache->cached(key);
    ASSERT_TRUE(typeset);
    EXPECT_EQ(typeset->attributed().string().count(kAttachmentCharacter), 2);
    EXPECT_FALSE(cache->measuredHeight(key, 500));
    EXPECT_EQ(typesetter->calls, 2);
    EXPECT_FALSE(typesetter->onMainThread);
    // Cached formulas show at once from then on.
    cache->forget(key);
    EXPECT_EQ(cache->rendered(message, key, std::nullopt)->attributed().string().count(kAttachmentCharacter), 2);
    setMathTypesetter(nullptr);
}

// Opening or closing a tool call while a message's formulas are typeset makes that typesetting stale, yet
// the message must still get its formulas rather than show their source until the cache is reset.
TEST(MessageRenderCache, FormulasArriveThoughToolCallsChangeMeanwhile)
{
    const auto typesetter = std::make_shared<ThreadNotingTypesetter>();
    setMathTypesetter(typesetter);
    const auto cache = MessageRenderCache::create();
    RerenderedKeys rerendered;
    const auto typesetWhile = [&](const QString &latex, const std::function<void()> &change) {
        SCOPED_TRACE(latex.toStdString());
        const ChatMessage message = assistant(latex, QStringLiteral("Then $$") + latex + QStringLiteral("$$."));
        const QString key = MessageRenderCache::renderKey(message, QStringLiteral("s"));
        ASSERT_EQ(cache->rendered(message, key, std::nullopt)->attributed().string().count(kAttachmentCharacter), 0);
        // Before the main thread hears back from the typesetting.
        change();
        ASSERT_TRUE(waitUntil([&] { return rerendered.keys.contains(key); }));
        EXPECT_EQ(cache->cached(key)->attributed().string().count(kAttachmentCharacter), 1);
        EXPECT_EQ(cache->rendered(message, key, std::nullopt), cache->cached(key));
    };
    typesetWhile(QStringLiteral("\\sqrt{2}"), [&] { cache->openToolCalls({QStringLiteral("call:t1")}); });
    typesetWhile(QStringLiteral("\\sqrt{3}"), [&] { cache->closeToolCalls({QStringLiteral("call:t1")}); });

    // A key forgotten and rendered again from a newer message while its first typesetting runs: the older
    // result is not stored over the newer one, and the newer one is not lost.
    const QString key = QStringLiteral("s\u0001live\u0001x");
    rerendered.keys.clear();
    (void)cache->rendered(assistant(QStringLiteral("live"), QStringLiteral("Older $$\\sqrt{5}$$")), key, std::nullopt);
    cache->forget(key);
    (void)cache->rendered(assistant(QStringLiteral("live"), QStringLiteral("Newer $$\\sqrt{7}$$")), key, std::nullopt);
    // A later message through the same queue proves nothing more is coming for the key.
    typesetWhile(QStringLiteral("\\sqrt{11}"), [] {});
    EXPECT_EQ(rerendered.keys.count(key), 1);
    EXPECT_TRUE(cache->cached(key)->attributed().string().startsWith(QStringLiteral("Newer")));
    setMathTypesetter(nullptr);
}

// A message of many formulas is shown again with the formulas typeset so far, first after half a second on the
// cache's clock, then after twice as long each time up to the longest interval, and once with all of them: it
// fills in from its top, in the order of the text.
TEST(MessageRenderCache, FormulasArriveInPiecesInTheOrderOfTheText)
{
    // Every formula takes 100 ms of the cache's clock.
    const auto elapsed = std::make_shared<std::atomic<qint64>>(0);
    class SlowTypesetter final : public MathTypesetter {
    public:
        explicit SlowTypesetter(std::shared_ptr<std::atomic<qint64>> elapsed) : m_elapsed(std::move(elapsed)) {}
        std::optional<MathImage> typeset(const QString &, qreal, QColor color, Style) override
        {
            *m_elapsed += 100;
            QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
            image.fill(color);
            return MathImage{image, 1};
        }

    private:
        std::shared_ptr<std::atomic<qint64>> m_elapsed;
    };
    setMathTypesetter(std::make_shared<SlowTypesetter>(elapsed));
    const auto cache = MessageRenderCache::create(
        std::nullopt, MessageRenderCache::kByteLimit,
        {.first = std::chrono::milliseconds(500), .steadyFor = std::chrono::milliseconds(1500),
         .longest = std::chrono::milliseconds(1000), .clock = [elapsed] {
             return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsed->load()));
         }});
    QStringList formulas{QStringLiteral("\\sum_0")};
    QString text = QStringLiteral("Sums:\n\n$$\\sum_0$$\n\n");
    for (int i = 1; i < 40; ++i) {
        formulas.append(QStringLiteral("x_{%1}").arg(i));
        text += QStringLiteral("then $x_{%1}$ ").arg(i);
    }
    const ChatMessage message = assistant(QStringLiteral("m"), text);
    const QString key = MessageRenderCache::renderKey(message, QStringLiteral("s"));
    // The formulas each rendering announced shows typeset, in the order of its text.
    std::vector<std::string> shown;
    const ObserverToken token = NotificationCenter::shared().addObserver(
        Notifications::messageRerendered, [&](const Notification &notification) {
            if (notification.object.toString() != key)
                return;
            QStringList typeset;
            for (const auto &run : cache->cached(key)->attributed().runs()) {
                if (const auto *formula = dynamic_cast<const MathAttachment *>(run.attributes().attachment.get()))
                    typeset.append(formula->latex());
            }
            shown.push_back(typeset.join(u' ').toStdString());
        });

    EXPECT_EQ(cache->rendered(message, key, std::nullopt)->attributed().string().count(kAttachmentCharacter), 0);
    const auto first = [&formulas](qsizetype count) { return formulas.mid(0, count).join(u' ').toStdString(); };
    ASSERT_TRUE(waitUntil([&] { return !shown.empty() && shown.back() == first(formulas.size()); }));
    // Every 500 ms up to 1500 ms, then at 2500 and 3500 ms: after 5, 10, 15, 25 and 35 formulas.
    EXPECT_EQ(shown, (std::vector<std::string>{first(5), first(10), first(15), first(25), first(35),
                                               first(formulas.size())}));
    setMathTypesetter(nullptr);
}

// Rows rendered ahead of need wait for the typesetter no more than the rows on screen do, which can take seconds
// per formula: a prefetched message is stored at once with its formulas as source, and again once they are typeset.
TEST(MessageRenderCache, PrefetchNeverWaitsForTheTypesetter)
{
    class GatedTypesetter final : public MathTypesetter {
    public:
        std::optional<MathImage> typeset(const QString &, qreal, QColor color, Style) override
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return open; });
            QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
            image.fill(color);
            return MathImage{image, 0};
        }
        void letThrough()
        {
            std::lock_guard lock(mutex);
            open = true;
            changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    const auto typesetter = std::make_shared<GatedTypesetter>();
    setMathTypesetter(typesetter);
    const auto cache = MessageRenderCache::create();
    // Before the cache goes, which waits for its queues.
    const auto restore = qScopeGuard([&] {
        typesetter->letThrough();
        setMathTypesetter(nullptr);
    });
    const ChatMessage message = assistant(QStringLiteral("m"), QStringLiteral("So $x^2 + y^2$ holds."));
    const QString key = MessageRenderCache::renderKey(message, QStringLiteral("s"));
    cache->prefetch({{key, message}}, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return cache->cached(key) != nullptr; })) << "the prefetch waited for the typesetter";
    EXPECT_TRUE(cache->cached(key)->attributed().string().contains(QStringLiteral("$x^2 + y^2$")));
    typesetter->letThrough();
    ASSERT_TRUE(waitUntil([&] { return cache->cached(key)->attributed().string().count(kAttachmentCharacter) == 1; }));
}

// A formula that took too long to typeset shows as source, held back by the typesetter for a while; its message,
// kept rendered so, is typeset again when shown after that while, not before: then it shows the formula if it is
// typeset in time, or its source until the next while is over, when it always takes too long.
TEST(MessageRenderCache, AFormulaThatTookTooLongIsTypesetAgainWhenShownAfterItsWait)
{
    struct Case {
        const char *name;
        QByteArray scriptAfterwards; // what the engine made afresh after the overrun loads
        qsizetype typesetAfterRetry;
        int overrunsAfterRetry;
    };
    const QByteArray spin = "var MathJaxTypesetter = {typeset: function (source, display) { for (;;) {} }};\n";
    // As MathJax typesets in time a formula that overran while the machine was busy, once it no longer is.
    const QByteArray square = "var MathJaxTypesetter = {typeset: function (source, display) {\n"
                              "  return '<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 -750 1000 1000\">"
                              "<rect x=\"0\" y=\"-750\" width=\"1000\" height=\"1000\"/></svg>';\n"
                              "}};\n";
    const Case cases[] = {
        {"typeset in time when tried again", square, 1, 1},
        {"always too long", spin, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString script = folder.filePath(QStringLiteral("typeset.js"));
        const auto write = [&script](const QByteArray &text) {
            QFile file(script);
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
        };
        ASSERT_TRUE(write(spin));
        const auto seconds = std::make_shared<std::atomic<int>>(0);
        const auto typesetter = std::make_shared<MathJaxTypesetter>(
            1, std::chrono::milliseconds(50), script, std::chrono::minutes(1),
            [seconds] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds->load())); });
        ASSERT_TRUE(typesetter->waitUntilReady());
        ASSERT_TRUE(write(c.scriptAfterwards));
        setMathTypesetter(typesetter);
        const auto restore = qScopeGuard([] { setMathTypesetter(nullptr); });
        const auto cache = MessageRenderCache::create();
        RerenderedKeys rerendered;
        const ChatMessage message =
            assistant(QStringLiteral("m"), QStringLiteral("A matrix: $$\\begin{matrix} a \\end{matrix}$$."));
        const QString key = MessageRenderCache::renderKey(message, QStringLiteral("s"));
        const auto formulasShown = [&] {
            return cache->cached(key)->attributed().string().count(kAttachmentCharacter);
        };
        // Stored and announced once its formulas were all tried.
        const auto typesettingEnded = [&] {
            return waitUntil([&] { return rerendered.keys.contains(key) && !cache->isAwaitingFormulas(key); });
        };

        (void)cache->rendered(message, key, std::nullopt);
        ASSERT_TRUE(typesettingEnded());
        EXPECT_EQ(typesetter->overruns(), 1);
        EXPECT_EQ(formulasShown(), 0);

        rerendered.keys.clear();
        seconds->store(59);
        const auto kept = cache->cached(key);
        EXPECT_EQ(cache->rendered(message, key, std::nullopt), kept);
        EXPECT_FALSE(cache->isAwaitingFormulas(key)) << "typeset again before the typesetter would try it";

        seconds->store(60);
        EXPECT_EQ(cache->rendered(message, key, std::nullopt), kept);
        EXPECT_TRUE(cache->isAwaitingFormulas(key)) << "not typeset again once the typesetter would try it";
        ASSERT_TRUE(typesettingEnded());
        EXPECT_EQ(formulasShown(), c.typesetAfterRetry);
        EXPECT_EQ(typesetter->overruns(), c.overrunsAfterRetry);
        // Not again until the next while is over, however often the message is shown.
        (void)cache->rendered(message, key, std::nullopt);
        EXPECT_FALSE(cache->isAwaitingFormulas(key));
    }
}

// Loading MathJax costs a second of work and tens of megabytes: the warm-up never starts the typesetter;
// the first formula does.
TEST(RenderWarmupTest, LeavesTheTypesetterAlone)
{
    class CountingTypesetter final : public MathTypesetter {
    public:
        std::optional<MathImage> typeset(const QString &, qreal, QColor, Style) override
        {
            ++typesets;
            return std::nullopt;
        }
        void prepare() override { ++prepares; }
        std::atomic<int> typesets = 0;
        std::atomic<int> prepares = 0;
    };
    const auto typesetter = std::make_shared<CountingTypesetter>();
    setMathTypesetter(typesetter);
    bool warmed = false;
    RenderWarmup::start([&warmed](const AttributedText &) { warmed = true; });
    EXPECT_TRUE(waitUntil([&warmed] { return warmed; }));
    EXPECT_EQ(typesetter->prepares, 0);
    EXPECT_EQ(typesetter->typesets, 0);
    setMathTypesetter(nullptr);
}

} // namespace
} // namespace kestrune
