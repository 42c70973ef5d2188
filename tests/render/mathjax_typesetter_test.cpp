#include "render/mathjax_typesetter.h"

#include "../message_capture.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

extern char **environ; // NOLINT: the POSIX process environment

namespace kestrune {
namespace {

// Loading MathJax takes a second or more: one engine for the tests of a process.
class MathJaxTypesetterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_typesetter = new MathJaxTypesetter(2); }
    static void TearDownTestSuite()
    {
        delete s_typesetter;
        s_typesetter = nullptr;
    }
    static std::optional<MathImage> typeset(const QString &latex, bool display)
    {
        return s_typesetter->typeset(latex, display ? 15 : 13.5, Qt::black,
                                     display ? MathTypesetter::Style::Display : MathTypesetter::Style::Text);
    }
    static inline MathJaxTypesetter *s_typesetter = nullptr;
};

TEST_F(MathJaxTypesetterTest, TypesetsTheCommonFormsInBothStyles)
{
    const char *const formulas[] = {
        "x^2",
        "\\frac{a}{b}",
        "\\sqrt{x}",
        "\\alpha + \\beta = \\Gamma",
        "\\sum_{i=0}^{n} i",
        "\\left(\\frac{a}{b}\\right)",
        "\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}",
        "f(x) = \\begin{cases} 1 & x > 0 \\\\ 0 & \\text{otherwise} \\end{cases}",
        "\\begin{aligned} a &= b \\\\ c &= d \\end{aligned}",
        "\\hat{x} \\vec{v} \\bar{y} \\tilde{n}",
        "\\mathbb{R}",
        "\\text{if } x \\ge 0",
        "\\int_0^1 f(x)\\,dx",
    };
    for (const char *formula : formulas) {
        for (const bool display : {false, true}) {
            SCOPED_TRACE(std::string(formula) + (display ? " display" : " inline"));
            const auto image = typeset(QString::fromUtf8(formula), display);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->image.devicePixelRatio(), 2);
            EXPECT_GT(image->image.width(), 0);
            EXPECT_GT(image->image.height(), 0);
            // Something is drawn, and only in the colour asked for.
            bool inked = false;
            for (int y = 0; y < image->image.height() && !inked; ++y) {
                for (int x = 0; x < image->image.width() && !inked; ++x)
                    inked = image->image.pixelColor(x, y).alpha() > 128;
            }
            EXPECT_TRUE(inked);
        }
    }

    // Sizes follow the font size and the style: "x" at 13.5 points is about 7 points wide; a fraction in
    // display style is taller than inline, and reaches below the baseline.
    const auto x = typeset(QStringLiteral("x"), false);
    ASSERT_TRUE(x);
    EXPECT_NEAR(x->image.deviceIndependentSize().width(), 7.7, 1);
    EXPECT_NEAR(x->depth, 0.15, 0.2);
    const auto inlineFraction = typeset(QStringLiteral("\\frac{a}{b}"), false);
    const auto displayFraction = typeset(QStringLiteral("\\frac{a}{b}"), true);
    ASSERT_TRUE(inlineFraction && displayFraction);
    EXPECT_GT(displayFraction->image.height(), inlineFraction->image.height());
    EXPECT_GT(inlineFraction->depth, 3);
}

TEST_F(MathJaxTypesetterTest, BrokenInputFails)
{
    struct Case {
        const char *name;
        QString latex;
    };
    const Case cases[] = {
        {"unknown command", QStringLiteral("\\foo x")},
        {"missing close brace", QStringLiteral("\\frac{a}{b")},
        {"extra close brace", QStringLiteral("x}")},
        {"missing argument", QStringLiteral("\\frac{a}")},
        {"unknown environment", QStringLiteral("\\begin{nothing} x \\end{nothing}")},
        {"unclosed environment", QStringLiteral("\\begin{matrix} x")},
        {"misplaced ampersand", QStringLiteral("a & b")},
        {"double superscript", QStringLiteral("x^2^3")},
        {"colour, not typeset", QStringLiteral("\\color{red} x")},
        {"recursive macro", QStringLiteral("\\def\\a{\\a x}\\a")},
        {"too long", QString(MathJaxTypesetter::kMaxSourceLength + 1, u'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(typeset(c.latex, true));
    }
    // The engine goes on after errors.
    EXPECT_TRUE(typeset(QStringLiteral("x"), false));
}

qreal ink(const QImage &image)
{
    qreal sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            sum += image.pixelColor(x, y).alphaF();
    }
    return sum;
}

// Stretched delimiters, braces, long arrows and tags are drawn as nested SVG documents: every part of the
// formula must show, so it has at least the ink of the same symbols without them.
TEST_F(MathJaxTypesetterTest, DrawsFormulasWhole)
{
    struct Case {
        const char *whole;
        const char *without;
    };
    const Case cases[] = {
        {"\\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\\\ 5 & 6 \\end{pmatrix} = A",
         "\\begin{matrix} 1 & 2 \\\\ 3 & 4 \\\\ 5 & 6 \\end{matrix} = A"},
        {"\\begin{bmatrix} 1 & 2 & 3 \\\\ 4 & 5 & 6 \\\\ 7 & 8 & 9 \\end{bmatrix} = B",
         "\\begin{matrix} 1 & 2 & 3 \\\\ 4 & 5 & 6 \\\\ 7 & 8 & 9 \\end{matrix} = B"},
        {"\\begin{vmatrix} a & b \\\\ c & d \\end{vmatrix} = ad - bc",
         "\\begin{matrix} a & b \\\\ c & d \\end{matrix} = ad - bc"},
        {"f = \\begin{cases} 1 & x \\\\ 2 & y \\\\ 3 & z \\end{cases}",
         "f = \\begin{matrix} 1 & x \\\\ 2 & y \\\\ 3 & z \\end{matrix}"},
        {"\\overbrace{a + b} = c", "a + b = c"},
        {"\\underbrace{a + b} = c", "a + b = c"},
        {"a \\xrightarrow{\\text{long label}} b = c", "a b = c"},
        {"\\overrightarrow{AB} = c", "AB = c"},

    };
    for (const Case &c : cases) {
        for (const bool display : {false, true}) {
            SCOPED_TRACE(std::string(c.whole) + (display ? " display" : " inline"));
            const auto whole = typeset(QString::fromUtf8(c.whole), display);
            const auto without = typeset(QString::fromUtf8(c.without), display);
            ASSERT_TRUE(whole && without);
            EXPECT_GE(ink(whole->image), ink(without->image) * 0.97);
            EXPECT_GE(whole->image.width(), without->image.width() * 0.97);
        }
    }
    // Rules in arrays take their width from MathJax's style sheet, which QtSvg never reads.
    const auto ruled = typeset(QStringLiteral("\\begin{array}{c|c} 1 & 2 \\\\ \\hline 3 & 4 \\end{array}"), true);
    const auto unruled = typeset(QStringLiteral("\\begin{array}{cc} 1 & 2 \\\\ 3 & 4 \\end{array}"), true);
    ASSERT_TRUE(ruled && unruled);
    EXPECT_GT(ink(ruled->image), ink(unruled->image) * 1.1);

    // A tagged equation (MathJax tags display formulas only) is a one-row table with its tag on the right: as
    // deep and as tall as that table without the tag, and wide enough for both.
    const auto tagged = typeset(QStringLiteral("x = 1 \\tag{2}"), true);
    const auto table = typeset(QStringLiteral("\\begin{matrix} x = 1 \\end{matrix}"), true);
    const auto spelled = typeset(QStringLiteral("x = 1 \\quad (2)"), true);
    ASSERT_TRUE(tagged && table && spelled);
    EXPECT_NEAR(tagged->depth, table->depth, 0.5);
    EXPECT_NEAR(tagged->image.deviceIndependentSize().height(), table->image.deviceIndependentSize().height(), 1);
    EXPECT_GE(ink(tagged->image), ink(spelled->image) * 0.97);
    EXPECT_GE(tagged->image.width(), spelled->image.width() * 0.9);
    // Set flush left: no blank margin before the formula.
    const QImage &image = tagged->image;
    int firstInk = image.width();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < firstInk; ++x) {
            if (qAlpha(image.pixel(x, y)) > 128)
                firstInk = x;
        }
    }
    EXPECT_LT(firstInk, image.devicePixelRatio() * 3);
}

// At one pixel a point the strokes of tall brackets and parentheses are little more than a pixel wide: drawn
// between two pixel columns they are two partly inked columns, faint beside the letters, with the joins of
// the pieces showing darker. The stroke of a stretched delimiter starts on a pixel column, so it holds a
// fully inked pixel all along, whatever the font size and wherever the delimiter sits.
TEST(MathJaxTypesetterAtOnePixelAPoint, StretchedDelimitersHaveWholeStrokes)
{
    MathJaxTypesetter typesetter(1);
    enum class From { Left, Right };
    struct Case {
        const char *latex;
        From from;
    };
    const char *const bracketed = "\\left[ \\begin{matrix} a \\\\ b \\\\ c \\\\ d \\end{matrix} \\right]";
    const char *const bmatrix = "\\begin{bmatrix} 1 & 2 \\\\ 3 & 4 \\\\ 5 & 6 \\\\ 7 & 8 \\end{bmatrix}";
    const char *const pmatrix = "\\begin{pmatrix} 1 \\\\ 2 \\\\ 3 \\\\ 4 \\\\ 5 \\\\ 6 \\end{pmatrix}";
    const Case cases[] = {
        {bracketed, From::Left},
        {bracketed, From::Right},
        {"x \\left[ \\begin{matrix} a \\\\ b \\\\ c \\\\ d \\\\ e \\end{matrix} \\right]", From::Right},
        {bmatrix, From::Left},
        {bmatrix, From::Right},
        {pmatrix, From::Left},
        {pmatrix, From::Right},
        {"y = \\left( \\begin{matrix} a \\\\ b \\\\ c \\\\ d \\\\ e \\\\ f \\end{matrix} \\right)", From::Right},
    };
    for (const Case &c : cases) {
        for (const qreal fontSize : {15.0, 13.5, 14.2}) {
            SCOPED_TRACE(std::string(c.latex) + " at " + std::to_string(fontSize));
            const auto typeset = typesetter.typeset(QString::fromUtf8(c.latex), fontSize, Qt::black,
                                                    MathTypesetter::Style::Display);
            ASSERT_TRUE(typeset);
            const QImage &image = typeset->image;
            ASSERT_EQ(image.devicePixelRatio(), 1);
            const int width = image.width();
            const auto alpha = [&](int step, int y) {
                return qAlpha(image.pixel(c.from == From::Right ? width - 1 - step : step, y));
            };
            // Along the middle of the delimiter, where it is its extender alone: the first inked pixel from the
            // edge and the two after it make the stroke.
            int faint = 0;
            for (int y = image.height() * 3 / 10; y < image.height() * 7 / 10; ++y) {
                int step = 0;
                while (step < width && alpha(step, y) == 0)
                    ++step;
                int darkest = 0;
                for (int i = step; i < std::min(step + 3, width); ++i)
                    darkest = std::max(darkest, alpha(i, y));
                faint += darkest < 242;
            }
            EXPECT_EQ(faint, 0);
        }
    }
}

// Each formula stands alone: what one defines is unknown to the next, so an image never depends on the
// order in which formulas were typeset.
TEST_F(MathJaxTypesetterTest, DefinitionsDoNotOutliveTheirFormula)
{
    EXPECT_TRUE(typeset(QStringLiteral("\\newcommand{\\R}{\\mathbb{R}} x \\in \\R"), false));
    EXPECT_FALSE(typeset(QStringLiteral("x \\in \\R"), false));
    EXPECT_TRUE(typeset(QStringLiteral("\\label{a} x"), true));
    EXPECT_TRUE(typeset(QStringLiteral("\\label{a} x"), true));
}

TEST_F(MathJaxTypesetterTest, FormulasFromSeveralThreadsTakeTurns)
{
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 4; ++i) {
        results.push_back(std::async(std::launch::async, [i] {
            return bool(typeset(QStringLiteral("x_%1^2").arg(i), i % 2 == 0));
        }));
    }
    for (auto &result : results)
        EXPECT_TRUE(result.get());
}

// MathJax running past the time limit is interrupted: the formula fails, and the engine, made afresh,
// typesets the next one. The limit leaves the fresh engine's first formula room on a busy machine.
TEST(MathJaxTypesetterLimits, AFormulaPastTheTimeLimitFailsAndTheNextOneWorks)
{
    MathJaxTypesetter typesetter(1, std::chrono::seconds(3));
    ASSERT_TRUE(typesetter.waitUntilReady());
    // A 45 × 45 matrix of fractions: about 15 s of work for MathJax in this engine.
    QString cells;
    for (int row = 0; row < 45; ++row) {
        for (int column = 0; column < 45; ++column)
            cells += column ? QStringLiteral("&\\frac12") : QStringLiteral("\\frac12");
        cells += QStringLiteral("\\\\");
    }
    ASSERT_LE(cells.size(), MathJaxTypesetter::kMaxSourceLength);
    EXPECT_FALSE(typesetter.svg(QStringLiteral("\\begin{matrix}") + cells + QStringLiteral("\\end{matrix}"), true));
    EXPECT_TRUE(typesetter.svg(QStringLiteral("x"), false));
}

// Wherever the time limit stops a script, the formula fails and the next one is typeset: here in a
// constructor called often enough to be compiled to machine code, whose last value is a bare truth value.
TEST(MathJaxTypesetterLimits, AnOverrunIsStoppedSafelyWhereverTheScriptStands)
{
    QTemporaryDir folder;
    QFile script(folder.filePath(QStringLiteral("spin.js")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("var MathJaxTypesetter = {typeset: function (source, display) {\n"
                 "  if (!source.startsWith('spin')) return '<svg/>';\n"
                 "  function Less(limit) { var x = 0.5; return x < limit; }\n"
                 "  for (;;) new Less(1);\n"
                 "}};\n");
    script.close();
    MathJaxTypesetter typesetter(1, std::chrono::milliseconds(300), script.fileName());
    ASSERT_TRUE(typesetter.waitUntilReady());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_FALSE(typesetter.svg(QStringLiteral("spin %1").arg(round), false));
        EXPECT_EQ(typesetter.svg(QStringLiteral("x"), false), QByteArray("<svg/>"));
    }
}

// A typesetter of its own, with a script from the test.
struct ScriptedTypesetter {
    explicit ScriptedTypesetter(const QByteArray &script, std::chrono::milliseconds timeLimit,
                                std::chrono::milliseconds retryOverrunAfter = std::chrono::minutes(1))
    {
        QFile file(folder.filePath(QStringLiteral("typeset.js")));
        if (file.open(QIODevice::WriteOnly))
            file.write(script);
        file.close();
        typesetter.emplace(1, timeLimit, file.fileName(), retryOverrunAfter);
    }
    QTemporaryDir folder;
    std::optional<MathJaxTypesetter> typesetter;
};

// Spins for ever on a source that starts with "spin"; any other is typeset at once.
constexpr char kSpinScript[] = "var MathJaxTypesetter = {typeset: function (source, display) {\n"
                               "  if (source.startsWith('spin')) for (;;) {}\n"
                               "  return '<svg/>';\n"
                               "}};\n";

// The thread of the test process with this name, by its id; 0 when there is none.
pid_t threadNamed(const QByteArray &name)
{
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return pid_t(task.toInt());
    }
    return 0;
}

// The processor time a thread of the test process has had, in nanoseconds.
qint64 processorTimeOf(pid_t thread)
{
    QFile schedstat(QStringLiteral("/proc/self/task/%1/schedstat").arg(thread));
    return schedstat.open(QIODevice::ReadOnly) ? schedstat.readAll().split(' ').value(0).toLongLong() : -1;
}

// On a busy machine the typesetter's thread waits for a core, often for longer than the time limit, while using
// none: the formula is typeset all the same. Here its thread stops, in the middle of a formula, for longer than
// the limit, as a thread that no core runs.
TEST(MathJaxTypesetterLimits, AFormulaWhoseThreadWaitsForACoreIsNotFailed)
{
    // Works 300 ms by the clock, however little of it on a core.
    ScriptedTypesetter scripted("var MathJaxTypesetter = {typeset: function (source, display) {\n"
                                "  var end = Date.now() + 300;\n"
                                "  while (Date.now() < end) {}\n"
                                "  return '<svg/>';\n"
                                "}};\n",
                                std::chrono::milliseconds(1000));
    MathJaxTypesetter &typesetter = *scripted.typesetter;
    ASSERT_TRUE(typesetter.waitUntilReady());
    const pid_t thread = threadNamed("kestrune.math");
    ASSERT_NE(thread, 0);

    // The signal's handler holds the thread that receives it for 1.5 s without running it.
    static std::atomic<bool> held;
    held = false;
    struct sigaction hold {};
    hold.sa_handler = [](int) {
        const int savedErrno = errno;
        timespec rest{1, 500'000'000};
        while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
        }
        errno = savedErrno;
        held = true;
    };
    hold.sa_flags = SA_RESTART;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR2, &hold, &previous), 0);
    const qint64 before = processorTimeOf(thread);
    auto typeset = std::async(std::launch::async, [&] { return typesetter.svg(QStringLiteral("slow"), false); });
    // Once the formula is under way: the thread has worked a little. (On a machine so busy that the formula is
    // done by then, there is nothing to hold.)
    while (processorTimeOf(thread) - before < 50'000'000
           && typeset.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    const bool sent = typeset.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    if (sent) {
        EXPECT_EQ(syscall(SYS_tgkill, getpid(), thread, SIGUSR2), 0);
    }
    EXPECT_EQ(typeset.get(), QByteArray("<svg/>"));
    EXPECT_EQ(typesetter.overruns(), 0);
    // The signal reaches its thread whenever that runs next: the handler goes only after it ran.
    while (sent && !held)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sigaction(SIGUSR2, &previous, nullptr);
}

// A formula that ran past the limit fails at once when it is rendered again, rather than costing the limit every
// time; after a while it is tried once more, as the typesetter tells those who kept it as source. That it overran
// is information, off unless the rules turn it on.
TEST(MathJaxTypesetterLimits, AnOverrunFormulaIsTriedAgainOnlyAfterAWhile)
{
    struct Case {
        const char *name;
        std::chrono::milliseconds retryAfter;
        bool retryDue;
        int overrunsAfterTwoTries;
    };
    const Case cases[] = {
        {"within the while", std::chrono::hours(1), false, 1},
        {"after it", std::chrono::milliseconds(0), true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTypesetter scripted(kSpinScript, std::chrono::milliseconds(200), c.retryAfter);
        MathJaxTypesetter &typesetter = *scripted.typesetter;
        ASSERT_TRUE(typesetter.waitUntilReady());
        testing::MessageCapture capture;
        EXPECT_FALSE(typesetter.svg(QStringLiteral("spin"), false));
        EXPECT_EQ(typesetter.overruns(), 1);
        EXPECT_EQ(typesetter.retryDue(QStringLiteral("spin"), MathTypesetter::Style::Text), c.retryDue);
        EXPECT_FALSE(typesetter.retryDue(QStringLiteral("spin"), MathTypesetter::Style::Display)) << "never tried";
        EXPECT_FALSE(typesetter.svg(QStringLiteral("spin"), false));
        EXPECT_EQ(typesetter.overruns(), c.overrunsAfterTwoTries);
        // Other formulas go on as before.
        EXPECT_EQ(typesetter.svg(QStringLiteral("x"), false), QByteArray("<svg/>"));
        EXPECT_FALSE(typesetter.retryDue(QStringLiteral("x"), MathTypesetter::Style::Text));
        EXPECT_EQ(capture.finish(), QByteArray());
        EXPECT_TRUE(capture.messages().empty()) << capture.messages().front().text.toStdString();
    }

    QLoggingCategory::setFilterRules(QStringLiteral("kestrune.math.info=true"));
    const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    ScriptedTypesetter scripted(kSpinScript, std::chrono::milliseconds(200));
    ASSERT_TRUE(scripted.typesetter->waitUntilReady());
    testing::MessageCapture capture;
    EXPECT_FALSE(scripted.typesetter->svg(QStringLiteral("spin"), false));
    capture.finish();
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages().front().category.toStdString(), "kestrune.math");
    EXPECT_EQ(capture.messages().front().type, QtInfoMsg);
}

// Changing the environment while other threads may read it is undefined behaviour: making a typesetter, long
// after the program's threads started, leaves it alone (the program chose the interpreter at its start).
TEST(MathJaxTypesetterEnvironment, MakingATypesetterLeavesTheEnvironmentAlone)
{
    const auto entries = [] {
        std::vector<std::string> list;
        for (char **entry = environ; *entry; ++entry)
            list.emplace_back(*entry);
        return list;
    };
    char **const before = environ;
    const auto variables = entries();
    {
        MathJaxTypesetter typesetter;
        ASSERT_TRUE(typesetter.waitUntilReady());
    }
    EXPECT_EQ(environ, before);
    EXPECT_EQ(entries(), variables);
    EXPECT_TRUE(qEnvironmentVariableIsSet("QV4_FORCE_INTERPRETER"));
}

TEST(MathJaxTypesetterLimits, StoppedTypesetterFailsAtOnce)
{
    MathJaxTypesetter typesetter;
    typesetter.prepare();
    typesetter.stop();
    EXPECT_FALSE(typesetter.svg(QStringLiteral("x"), false));
    EXPECT_FALSE(typesetter.waitUntilReady());
}

TEST(DrawMathSvg, MapsTheViewBoxToPointsAndTheBaseline)
{
    // One em square, its bottom quarter below the baseline, drawn at 10 points per em.
    const QByteArray square = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 -750 1000 1000\">"
                              "<rect x=\"0\" y=\"-750\" width=\"1000\" height=\"1000\" fill=\"currentColor\"/></svg>";
    const auto image = drawMathSvg(square, 10, QColor(255, 0, 0, 128), 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->image.size(), QSize(20, 20));
    EXPECT_EQ(image->image.deviceIndependentSize(), QSizeF(10, 10));
    EXPECT_DOUBLE_EQ(image->depth, 2.5);
    const QColor middle = image->image.pixelColor(10, 10);
    EXPECT_EQ(middle.red(), 255);
    EXPECT_NEAR(middle.alpha(), 128, 1);

    struct Case {
        const char *name;
        QByteArray svg;
    };
    const Case failures[] = {
        {"not SVG", "<html/>"},
        {"no view box", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\"><rect width=\"5\" height=\"5\"/></svg>"},
        {"empty view box", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 0 1000\"/>"},
        {"error node", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><g data-mml-node=\"merror\"/></svg>"},
        {"too large", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10000000 1000\"/>"},
    };
    for (const Case &c : failures) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(drawMathSvg(c.svg, 10, Qt::black, 2));
    }
}

} // namespace
} // namespace kestrune
