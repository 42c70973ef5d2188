#include "render/formula_queue.h"

#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrune {
namespace {

// Ends only a wait that would never end: on a loaded machine the queue may take long.
constexpr auto kNeverEnds = std::chrono::minutes(1);

// Typesets every formula as a small box and notes the order; holdAt(n) keeps the formula after the n-th waiting
// until release().
class OrderNotingTypesetter final : public MathTypesetter {
public:
    std::optional<MathImage> typeset(const QString &latex, qreal, QColor color, Style) override
    {
        std::unique_lock lock(m_mutex);
        m_held = m_holdAt && m_order.size() >= *m_holdAt;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_holdAt || m_order.size() < *m_holdAt; });
        m_held = false;
        m_order.append(latex);
        m_changed.notify_all();
        QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
        image.fill(color);
        return MathImage{image, 0};
    }
    // Holds the formula after the count-th from now on; one held before it goes.
    void holdAt(qsizetype count)
    {
        std::lock_guard lock(m_mutex);
        m_holdAt = count;
        m_changed.notify_all();
    }
    // Until the formula after the held count waits: the queue has taken it.
    [[nodiscard]] bool waitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kNeverEnds,
                                  [this] { return m_held && m_holdAt && m_order.size() >= *m_holdAt; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_holdAt.reset();
        m_changed.notify_all();
    }
    [[nodiscard]] QStringList order() const
    {
        std::lock_guard lock(m_mutex);
        return m_order;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<qsizetype> m_holdAt;
    bool m_held = false;
    QStringList m_order;
};

// A job's renderings as they were handed on: how many formulas had been typeset by then, and whether it was the
// whole one.
struct Shown {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<qsizetype, FormulaQueue::Piece>> pieces;

    bool waitForWhole()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kNeverEnds, [this] {
            return !pieces.empty() && pieces.back().second == FormulaQueue::Piece::Whole;
        });
    }
    std::vector<qsizetype> parts()
    {
        std::lock_guard lock(mutex);
        std::vector<qsizetype> counts;
        for (const auto &[count, piece] : pieces) {
            if (piece == FormulaQueue::Piece::Part)
                counts.push_back(count);
        }
        return counts;
    }
};

QString formula(const QString &job, int index)
{
    return QStringLiteral("%1_{%2}").arg(job).arg(index);
}

// A job of count inline formulas "job_{i}", in that order in its text.
FormulaQueue::Job job(const QString &name, int count, const std::shared_ptr<OrderNotingTypesetter> &typesetter,
                      Shown &shown)
{
    FormulaQueue::Job job;
    job.key = name;
    job.formulas.emplace();
    for (int i = 0; i < count; ++i)
        job.formulas->push_back({formula(name, i), false});
    job.render = [] { return std::make_shared<RenderedMessage>(std::vector<MessageBlock>{}, AttributedText(), 0); };
    job.show = [typesetter, &shown](std::shared_ptr<RenderedMessage>, FormulaQueue::Piece piece,
                                    std::vector<MathWithoutWaiting::Formula>) {
        std::lock_guard lock(shown.mutex);
        shown.pieces.emplace_back(typesetter->order().size(), piece);
        shown.changed.notify_all();
    };
    job.stopped = [] { return false; };
    return job;
}

// The text a message shows of these formulas of a job, as source among words.
QString textShowing(const QString &job, std::initializer_list<int> indexes)
{
    QString text = QStringLiteral("…}$. Take "); // the end of a formula cut off by the screen's edge
    for (const int index : indexes)
        text += QStringLiteral("$%1$ and ").arg(formula(job, index));
    return text + QStringLiteral("$%1").arg(formula(job, 999)); // and one cut off at the other edge
}

// Pieces only when the screen's formulas are done or the message is: the clock stands still.
FormulaPieces stillClock()
{
    FormulaPieces pieces;
    pieces.clock = [] { return std::chrono::steady_clock::time_point(); };
    return pieces;
}

struct FormulaQueueTest : ::testing::Test {
    std::shared_ptr<OrderNotingTypesetter> typesetter = std::make_shared<OrderNotingTypesetter>();
    void SetUp() override { setMathTypesetter(typesetter); }
    void TearDown() override { setMathTypesetter(nullptr); }
    QStringList typeset(const QString &job, std::initializer_list<int> indexes)
    {
        QStringList formulas;
        for (const int index : indexes)
            formulas.append(formula(job, index));
        return formulas;
    }
};

// The formulas in view come first, and the message is shown again as soon as they are done; then the others
// nearest to them, the one after before the one before; then the messages not on screen, though they came first.
TEST_F(FormulaQueueTest, TheFormulasInViewComeFirstThenTheirNeighbours)
{
    FormulaQueue queue(stillClock());
    Shown away;
    Shown read;
    queue.setOnScreen({{QStringLiteral("b"), textShowing(QStringLiteral("b"), {6, 7, 8})}});
    typesetter->holdAt(0);
    queue.add(job(QStringLiteral("a"), 3, typesetter, away));
    ASSERT_TRUE(typesetter->waitUntilHeld()); // on a's first formula, the only one there was
    queue.add(job(QStringLiteral("b"), 12, typesetter, read));
    typesetter->release();
    ASSERT_TRUE(read.waitForWhole());
    ASSERT_TRUE(away.waitForWhole());
    EXPECT_EQ(typesetter->order(), typeset(QStringLiteral("a"), {0})
                                       + typeset(QStringLiteral("b"), {6, 7, 8, 9, 5, 10, 4, 11, 3, 2, 1, 0})
                                       + typeset(QStringLiteral("a"), {1, 2}));
    EXPECT_EQ(read.parts(), std::vector<qsizetype>{4});
    EXPECT_TRUE(away.parts().empty());
}

// After a jump the new screen's formulas come next, and the message is shown again once they are done. A screen
// whose formulas were typeset before it came into view is shown again at once.
TEST_F(FormulaQueueTest, AJumpBringsTheNewScreensFormulasNext)
{
    FormulaQueue queue(stillClock());
    Shown shown;
    queue.setOnScreen({{QStringLiteral("m"), textShowing(QStringLiteral("m"), {0, 1})}});
    typesetter->holdAt(4);
    queue.add(job(QStringLiteral("m"), 30, typesetter, shown));
    // After 0 and 1, in view, and 2 and 3, near them, the reader jumps to the end while 4 is typeset.
    ASSERT_TRUE(typesetter->waitUntilHeld());
    queue.setOnScreen({{QStringLiteral("m"), textShowing(QStringLiteral("m"), {27, 28, 29})}});
    typesetter->release();
    ASSERT_TRUE(shown.waitForWhole());
    const QStringList order = typesetter->order();
    EXPECT_EQ(order.mid(0, 11), typeset(QStringLiteral("m"), {0, 1, 2, 3, 4, 27, 28, 29, 26, 25, 24}));
    EXPECT_EQ(shown.parts(), (std::vector<qsizetype>{2, 8}));

    // Formulas 2 and 3 are typeset, near the screen, while 0 is shown; then they come into view.
    Shown again;
    const qsizetype before = order.size();
    queue.setOnScreen({{QStringLiteral("n"), textShowing(QStringLiteral("n"), {0})}});
    typesetter->holdAt(before + 5);
    queue.add(job(QStringLiteral("n"), 10, typesetter, again));
    ASSERT_TRUE(typesetter->waitUntilHeld());
    queue.setOnScreen({{QStringLiteral("n"), textShowing(QStringLiteral("n"), {2, 3})}});
    typesetter->release();
    ASSERT_TRUE(again.waitForWhole());
    EXPECT_EQ(again.parts(), (std::vector<qsizetype>{before + 1, before + 6}));
}

// A message that comes after the queue ran dry is placed on the screen heard of before, though the work before it
// had taken that screen already.
TEST_F(FormulaQueueTest, AMessageComingAfterARunPlacesItselfOnTheScreenHeardOfBefore)
{
    FormulaQueue queue(stillClock());
    Shown before;
    Shown after;
    typesetter->holdAt(0);
    queue.add(job(QStringLiteral("p"), 2, typesetter, before));
    ASSERT_TRUE(typesetter->waitUntilHeld());
    // Taken with p's second formula, before p's run ends.
    queue.setOnScreen({{QStringLiteral("q"), textShowing(QStringLiteral("q"), {4})}});
    typesetter->release();
    ASSERT_TRUE(before.waitForWhole());
    ASSERT_TRUE(queue.owner().waitUntil(std::chrono::steady_clock::now() + kNeverEnds));
    queue.add(job(QStringLiteral("q"), 6, typesetter, after));
    ASSERT_TRUE(after.waitForWhole());
    EXPECT_EQ(typesetter->order(),
              typeset(QStringLiteral("p"), {0, 1}) + typeset(QStringLiteral("q"), {4, 5, 3, 2, 1, 0}));
}

// The chat tells the screen after every scroll, mostly the same one: told again, the queue keeps its messages where
// they were rather than searching the screen's text for each anew before its next formula. A new screen places them.
TEST_F(FormulaQueueTest, AScreenToldAgainIsNotPlacedAnew)
{
    FormulaQueue queue(stillClock());
    Shown shown;
    const std::vector<FormulaQueue::OnScreen> screen{{QStringLiteral("m"), textShowing(QStringLiteral("m"), {2})}};
    queue.setOnScreen(screen);
    typesetter->holdAt(0);
    queue.add(job(QStringLiteral("m"), 6, typesetter, shown));
    ASSERT_TRUE(typesetter->waitUntilHeld());
    EXPECT_EQ(queue.screensPlaced(), 1);
    for (int scroll = 0; scroll < 3; ++scroll)
        queue.setOnScreen(screen);
    typesetter->holdAt(1); // the queue goes on to its next formula, and waits there
    ASSERT_TRUE(typesetter->waitUntilHeld());
    EXPECT_EQ(queue.screensPlaced(), 1);

    queue.setOnScreen({{QStringLiteral("m"), textShowing(QStringLiteral("m"), {5})}});
    typesetter->release();
    ASSERT_TRUE(shown.waitForWhole());
    EXPECT_EQ(queue.screensPlaced(), 2);
    EXPECT_EQ(typesetter->order(), typeset(QStringLiteral("m"), {2, 3, 5, 4, 1, 0}));
}

} // namespace
} // namespace kestrune
