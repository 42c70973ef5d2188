#include "app/chat_view.h"

#include "app/chat_bubble_cell.h"
#include "app/chat_find.h"
#include "app/chat_find_bar.h"
#include "app/chat_list_view.h"
#include "app/message_text_view.h"
#include "app/scroll_marks_view.h"
#include "app/text_document.h"
#include "app/theme.h"
#include "app/tool_header_button.h"
#include "base/notification_center.h"
#include "render/math_rendering.h"
#include "chat_view_harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrune {
namespace {

ContentBlock block(const char *type)
{
    ContentBlock result;
    result.type = QString::fromUtf8(type);
    return result;
}

ChatMessage text(const QString &id, MessageRole role, const QString &value)
{
    ChatMessage message(id, role, MessageContent::text(value), Date(1.7e9));
    if (role == MessageRole::Assistant)
        message.model = QStringLiteral("model-x");
    return message;
}

QString lines(int count)
{
    QStringList result;
    for (int index = 0; index < count; ++index)
        result << QStringLiteral("Line %1 of a long prompt that the reader folds.").arg(index);
    return result.join(QStringLiteral("\n\n"));
}

ChatMessage toolRun(const QString &id, int calls)
{
    std::vector<ContentBlock> blocks;
    for (int index = 0; index < calls; ++index) {
        auto call = block("tool_use");
        call.id = id + QStringLiteral("-c%1").arg(index);
        call.name = QStringLiteral("Bash");
        AnyCodable::Object input;
        input.emplace(QStringLiteral("command"), AnyCodable(QStringLiteral("ls -la /tmp/%1").arg(index)));
        call.input = AnyCodable(std::move(input));
        blocks.push_back(call);
        auto result = block("tool_result");
        result.toolUseId = *call.id;
        result.content = MessageContent::text(QStringLiteral("total 0\nfile-%1\n").arg(index));
        blocks.push_back(result);
    }
    return ChatMessage(id, MessageRole::Tool, MessageContent::blocks(std::move(blocks)), Date(1.7e9));
}

ChatMessage thinkingRow(const QString &id, const QString &thought)
{
    auto thinking = block("thinking");
    thinking.thinking = thought;
    return ChatMessage(id, MessageRole::Tool, MessageContent::blocks({thinking}), Date(1.7e9));
}

// The darkest grey in an area of a picture: text is never darker than the colour it is drawn in.
int darkest(const QImage &image, const QRect &area)
{
    int result = 255;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.rect().contains(x, y))
                result = std::min(result, qGray(image.pixel(x, y)));
        }
    }
    return result;
}

QRect areaIn(const QWidget &widget, const QWidget &ancestor)
{
    return QRect(widget.mapTo(&ancestor, QPoint()), widget.size());
}

const Agent::Session kSession(std::nullopt, QStringLiteral("s"), QStringLiteral("/t/s.jsonl"), QStringLiteral("p"),
                              Date(), Agent::ProviderType::Claude);
const Agent::Session kOther(std::nullopt, QStringLiteral("o"), QStringLiteral("/t/o.jsonl"), QStringLiteral("p"),
                            Date(), Agent::ProviderType::Claude);
const Agent::Project kProject(QStringLiteral("p"), QStringLiteral("/t"));

struct ChatViewTest : testing::ChatViewHarness {
    void showAndWait(const Agent::Session &session) { ChatViewHarness::showAndWait(session, kProject); }

    // The row height the list holds equals what the cell on screen takes (its content plus 4 pt below).
    void expectHeightsMatchCells()
    {
        const auto visible = view->visibleRows();
        ASSERT_TRUE(visible);
        for (int row = visible->first; row <= visible->second; ++row) {
            SCOPED_TRACE(row);
            auto *cell = view->cellForRow(row);
            ASSERT_NE(cell, nullptr);
            EXPECT_NEAR(view->list().heightOfRow(row), cell->contentBottom() + 4, 1);
        }
    }
};

TEST_F(ChatViewTest, RowHeightsEqualWhatTheCellsLayOut)
{
    view->resize(900, 3000);
    store->set(QStringLiteral("s"),
               {text(QStringLiteral("u1"), MessageRole::User, QStringLiteral("short question")),
                text(QStringLiteral("u2"), MessageRole::User, lines(30)),
                text(QStringLiteral("a1"), MessageRole::Assistant,
                     QStringLiteral("Some **bold** words and `code`.\n\n```python\nprint(1)\n```")),
                toolRun(QStringLiteral("r1"), 3), thinkingRow(QStringLiteral("t1"), lines(12)),
                text(QStringLiteral("s1"), MessageRole::System, QStringLiteral("system note"))});
    showAndWait(kSession);
    ASSERT_EQ(view->rowCount(), 6);
    expectHeightsMatchCells();

    auto *user = view->cellForRow(1);
    ASSERT_TRUE(user && user->showMoreButton().isVisible());
    EXPECT_EQ(user->showMoreButton().text(), QStringLiteral("Show more"));
    auto *run = view->cellForRow(3);
    ASSERT_TRUE(run && run->expandAllButton().isVisible());
    EXPECT_EQ(run->expandAllButton().toolTip(), QStringLiteral("Expand all"));
    auto *thought = view->cellForRow(4);
    ASSERT_TRUE(thought && thought->toolHeader().isVisible());
    EXPECT_TRUE(thought->messageView().text().isEmpty()) << "a collapsed thinking row is not rendered";

    // Expanded and unfolded forms keep the same agreement.
    view->toggleExpansion(*user);
    view->toggleExpansion(*thought);
    view->toggleAllToolCalls(*run);
    settle();
    expectHeightsMatchCells();
    EXPECT_EQ(view->cellForRow(1)->showMoreButton().text(), QStringLiteral("Show less"));
    EXPECT_FALSE(view->cellForRow(4)->messageView().text().isEmpty());
    EXPECT_EQ(view->cellForRow(3)->expandAllButton().toolTip(), QStringLiteral("Collapse all"));
    // Pressing it again when all are open closes them all.
    view->toggleAllToolCalls(*view->cellForRow(3));
    EXPECT_TRUE(cache->openToolCalls().isEmpty());
}

TEST_F(ChatViewTest, ExpandingARowKeepsItsTopStill)
{
    std::vector<ChatMessage> rows;
    for (int index = 0; index < 40; ++index) {
        rows.push_back(text(QStringLiteral("u%1").arg(index), MessageRole::User, lines(20)));
        rows.push_back(text(QStringLiteral("a%1").arg(index), MessageRole::Assistant, QStringLiteral("answer")));
    }
    store->set(QStringLiteral("s"), rows);
    showAndWait(kSession);
    EXPECT_TRUE(view->isAtEnd());
    view->scroll(30);
    settle();
    const auto visible = *view->visibleRows();
    int target = visible.first + 1;
    if (view->transcript()->messages()[std::size_t(target)].role != MessageRole::User)
        ++target;
    auto *cell = view->cellForRow(target);
    ASSERT_NE(cell, nullptr);
    const auto &list = view->list();
    const qreal topOnScreen = list.rectOfRow(target).top() - list.scrollOrigin();
    const qreal heightBefore = list.heightOfRow(target);
    view->toggleExpansion(*cell);
    EXPECT_GT(list.heightOfRow(target), heightBefore);
    EXPECT_EQ(list.rectOfRow(target).top() - list.scrollOrigin(), topOnScreen);
    // A reload from the list (same session, rows appended) keeps the expansion; a new load does not.
    auto longer = rows;
    longer.push_back(text(QStringLiteral("z"), MessageRole::Assistant, QStringLiteral("more")));
    store->set(QStringLiteral("s"), longer);
    NotificationCenter::shared().post(Notifications::sessionsChanged, {},
                                      {{QStringLiteral("paths"), QStringList{kSession.filePath()}}});
    ASSERT_TRUE(testing::pumpUntil([&] { return view->rowCount() == int(longer.size()); }));
    EXPECT_TRUE(view->expandedMessages().contains(rows[std::size_t(target)].id));
    showAndWait(kSession);
    EXPECT_TRUE(view->expandedMessages().isEmpty());
}

TEST_F(ChatViewTest, LiveReloadKeepsThePrefixAndFollowsTheEnd)
{
    std::vector<ChatMessage> rows;
    for (int index = 0; index < 30; ++index)
        rows.push_back(text(QStringLiteral("m%1").arg(index), MessageRole::Assistant, lines(3)));
    store->set(QStringLiteral("s"), rows);
    showAndWait(kSession);
    ASSERT_TRUE(view->isAtEnd());
    const int keptRow = view->visibleRows()->second;
    QWidget *kept = view->cellForRow(keptRow);
    ASSERT_NE(kept, nullptr);

    rows.push_back(text(QStringLiteral("new"), MessageRole::Assistant, lines(4)));
    store->set(QStringLiteral("s"), rows);
    NotificationCenter::shared().post(Notifications::sessionsChanged, {},
                                      {{QStringLiteral("paths"), QStringList{kSession.filePath()}}});
    ASSERT_TRUE(testing::pumpUntil([&] { return view->rowCount() == 31; }));
    settle();
    EXPECT_TRUE(view->isAtEnd()) << "the reader at the end stays at the end";
    EXPECT_NE(view->cellForRow(30), nullptr);
    EXPECT_EQ(view->list().rowForWidget(kept), keptRow) << "rows before the change keep their cells";

    // Higher up, an appended row does not move what the reader sees.
    view->scroll(5);
    settle();
    const qreal origin = view->list().scrollOrigin();
    rows.push_back(text(QStringLiteral("newer"), MessageRole::Assistant, lines(4)));
    store->set(QStringLiteral("s"), rows);
    NotificationCenter::shared().post(Notifications::sessionsChanged, {},
                                      {{QStringLiteral("paths"), QStringList{kSession.filePath()}}});
    ASSERT_TRUE(testing::pumpUntil([&] { return view->rowCount() == 32; }));
    settle();
    EXPECT_EQ(view->list().scrollOrigin(), origin);
}

TEST_F(ChatViewTest, TypographyChangeAtTheEndStaysAtTheEnd)
{
    std::vector<ChatMessage> rows;
    for (int index = 0; index < 60; ++index)
        rows.push_back(text(QStringLiteral("m%1").arg(index), MessageRole::Assistant, lines(index % 7 + 1)));
    store->set(QStringLiteral("s"), rows);
    showAndWait(kSession);
    ASSERT_TRUE(view->isAtEnd());
    view->typographyDidChange();
    settle();
    EXPECT_TRUE(view->isAtEnd());
    // A narrower pane re-measures every row and still ends at the end.
    view->resize(500, 600);
    settle();
    EXPECT_TRUE(view->isAtEnd());
}

// A reader at the end stays at the end however the chat is resized: made shorter, the list kept its top and the
// last message dropped below it; narrower as well, the width change asked whether the reader was at the end only
// once the list was shorter. A reader higher up keeps the rows at the top.
TEST_F(ChatViewTest, AReaderAtTheEndStaysThereThroughAnyResize)
{
    std::vector<ChatMessage> rows;
    for (int index = 0; index < 40; ++index)
        rows.push_back(text(QStringLiteral("m%1").arg(index), MessageRole::Assistant, lines(index % 5 + 1)));
    store->set(QStringLiteral("s"), rows);
    showAndWait(kSession);
    const ChatListView &list = view->list();
    const auto atVeryEnd = [&] { return list.scrollOrigin() == list.constrainedOrigin(1e12); };
    const struct {
        const char *name;
        QSize size;
    } cases[] = {
        {"100 px shorter", {800, 500}},
        {"narrower and shorter", {600, 450}},
        {"wider and shorter", {1000, 500}},
        {"narrower", {600, 600}},
        {"taller", {800, 700}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        view->resize(800, 600);
        view->jumpToEnd();
        settle();
        ASSERT_TRUE(atVeryEnd());
        view->resize(c.size);
        EXPECT_TRUE(atVeryEnd()) << "as resized";
        settle();
        EXPECT_TRUE(atVeryEnd()) << "once the rows are measured";
    }

    view->resize(800, 600);
    view->scroll(10);
    settle();
    const qreal origin = list.scrollOrigin();
    view->resize(800, 500);
    settle();
    EXPECT_EQ(list.scrollOrigin(), origin);
}

TEST_F(ChatViewTest, EmptyAndFailedLoadsShowTheirText)
{
    int shown = 0;
    ObserverToken token = NotificationCenter::shared().addObserver(Notifications::chatSessionShown,
                                                                   [&](const Notification &) { ++shown; });
    EXPECT_TRUE(view->emptyLabel().text().contains(QStringLiteral("Select a session to view the conversation")));
    store->set(QStringLiteral("s"), {});
    showAndWait(kSession);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(view->emptyLabel().text(), QStringLiteral("No messages in this session"));
    EXPECT_TRUE(view->emptyLabel().isVisible());
    EXPECT_FALSE(view->list().isVisible());
    EXPECT_TRUE(view->exportMarkdown().isEmpty());

    store->failure = QStringLiteral("Cannot open /t/o.jsonl: No such file or directory");
    showAndWait(kOther);
    EXPECT_EQ(view->emptyLabel().text(),
              QStringLiteral("Couldn't open this session:\nCannot open /t/o.jsonl: No such file or directory"));
    EXPECT_EQ(view->transcript(), nullptr);
    EXPECT_EQ(view->shownMessages(), nullptr);
    EXPECT_EQ(view->current()->first.id(), QStringLiteral("o"));
    // The label grows with its text, not only when the pane is resized: every line of the error shows.
    const QLabel &label = view->emptyLabel();
    EXPECT_GE(label.height(), label.heightForWidth(label.width()));
    EXPECT_GE(label.height(), 2 * label.fontMetrics().lineSpacing());

    store->failure.reset();
    store->set(QStringLiteral("s"), {text(QStringLiteral("u"), MessageRole::User, QStringLiteral("hi"))});
    showAndWait(kSession);
    EXPECT_FALSE(view->emptyLabel().isVisible());
    EXPECT_TRUE(view->list().isVisible());
    EXPECT_TRUE(view->exportMarkdown().contains(QStringLiteral("## You")));
    const auto messages = view->shownMessages();
    ASSERT_NE(messages, nullptr);
    EXPECT_EQ(messages->size(), 1u);
    bool loaded = false;
    const auto connection = QObject::connect(view.get(), &ChatPane::sessionLoaded, [&] { loaded = true; });
    view->show(kOther, kProject);
    EXPECT_EQ(view->shownMessages(), nullptr) << "the rows still installed are another session's";
    ASSERT_TRUE(testing::pumpUntil([&] { return loaded; }));
    QObject::disconnect(connection);
    EXPECT_EQ(messages->size(), 1u) << "held messages outlive the transcript they came with";
}

TEST_F(ChatViewTest, RevealingToolCallsRerendersOnlyTheRowsThatHoldThem)
{
    view->resize(900, 2000);
    store->set(QStringLiteral("s"), {toolRun(QStringLiteral("r1"), 2),
                                     text(QStringLiteral("a"), MessageRole::Assistant, QStringLiteral("between")),
                                     toolRun(QStringLiteral("r2"), 2)});
    showAndWait(kSession);
    const auto &keys = view->transcript()->renderKeys();
    ASSERT_EQ(keys.size(), 3u);
    const auto other = cache->cached(keys[2]);
    ASSERT_TRUE(other);
    const qreal before = view->list().heightOfRow(0);
    view->revealToolCalls({QStringLiteral("call:r1-c0")});
    settle();
    EXPECT_GT(view->list().heightOfRow(0), before) << "the opened call shows its input and output";
    EXPECT_EQ(cache->cached(keys[2]), other) << "a row without the key keeps its rendering";
    const auto opened = cache->cached(keys[0]);
    ASSERT_TRUE(opened);
    view->revealToolCalls({QStringLiteral("call:r1-c0")});
    EXPECT_EQ(cache->cached(keys[0]), opened) << "an open key renders nothing again";
    expectHeightsMatchCells();
}

TEST_F(ChatViewTest, APendingAnchorAppliesOnlyToItsSession)
{
    std::vector<ChatMessage> rows;
    for (int index = 0; index < 50; ++index)
        rows.push_back(text(QStringLiteral("m%1").arg(index), MessageRole::Assistant, lines(2)));
    store->set(QStringLiteral("s"), rows);
    store->set(QStringLiteral("o"), rows);
    view->setPendingAnchor(kOther.key(), {10, 0});
    showAndWait(kSession);
    EXPECT_TRUE(view->isAtEnd()) << "an anchor for another session is dropped";
    view->setPendingAnchor(kSession.key(), {10, 0.5});
    showAndWait(kSession);
    const auto anchor = view->captureAnchor();
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->row, 10);
    EXPECT_NEAR(anchor->fraction, 0.5, 0.05);
}

// A tall box for every formula, a little slowly, as a real typesetter: the rows on screen show their formulas
// as source first.
class SlowBoxTypesetter final : public MathTypesetter {
public:
    std::optional<MathImage> typeset(const QString &, qreal, QColor color, Style) override
    {
        QThread::msleep(20);
        QImage image(40, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(color);
        return MathImage{image, 0};
    }
};

// Rows grow when their formulas arrive typeset; the row being read keeps its place on screen.
TEST_F(ChatViewTest, FormulasArrivingKeepTheReadingPosition)
{
    setMathTypesetter(std::make_shared<SlowBoxTypesetter>());
    const auto restore = qScopeGuard([] { setMathTypesetter(nullptr); });
    std::vector<ChatMessage> rows;
    for (int index = 0; index < 40; ++index) {
        rows.push_back(text(QStringLiteral("m%1").arg(index), MessageRole::Assistant,
                            QStringLiteral("Step %1:\n\n$$x_{%1} = y^{%1}$$\n\nso $a_{%1}$ holds.").arg(index)));
    }
    store->set(QStringLiteral("s"), rows);
    view->setPendingAnchor(kSession.key(), {20, 0.25});
    showAndWait(kSession);
    // The cells on screen come to show the typeset formulas.
    const auto onScreenTypeset = [&] {
        const auto visible = view->visibleRows();
        if (!visible)
            return false;
        for (int row = visible->first; row <= visible->second; ++row) {
            const ChatBubbleCell *cell = view->cellForRow(row);
            if (!cell || !cell->rendered() || cell->rendered()->attributed().string().count(kAttachmentCharacter) != 2)
                return false;
        }
        return true;
    };
    EXPECT_FALSE(onScreenTypeset()) << "the main thread typeset the rows it showed";
    // How far into the row being read the window starts, in points.
    const qreal into = 0.25 * view->list().heightOfRow(20);
    ASSERT_TRUE(testing::pumpUntil(onScreenTypeset));
    settle();
    const auto anchor = view->captureAnchor();
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->row, 20);
    EXPECT_NEAR(anchor->fraction * view->list().heightOfRow(20), into, 2);
    expectHeightsMatchCells();
}

// An answer of many formulas opens at its end, where the reader is: the formulas there are typeset first, not
// those at its top; after a jump to its top, those come next.
TEST_F(ChatViewTest, TheFormulasOnScreenAreTypesetFirst)
{
    class OrderNotingTypesetter final : public MathTypesetter {
    public:
        std::optional<MathImage> typeset(const QString &latex, qreal, QColor color, Style) override
        {
            while (held)
                QThread::msleep(1);
            QThread::msleep(10);
            QImage image(12, 12, QImage::Format_ARGB32_Premultiplied);
            image.fill(color);
            std::lock_guard lock(mutex);
            order.push_back(latex.mid(3, latex.size() - 4).toInt()); // q_{N}
            return MathImage{image, 0};
        }
        std::vector<int> typeset() const
        {
            std::lock_guard lock(mutex);
            return order;
        }
        mutable std::mutex mutex;
        std::vector<int> order;
        // Holds the typesetter before its next formula, so that what it takes once let go does not depend on
        // how soon under load the main thread told the queue what is on screen.
        std::atomic<bool> held{true};
    };
    const auto typesetter = std::make_shared<OrderNotingTypesetter>();
    setMathTypesetter(typesetter);
    const auto restore = qScopeGuard([&] {
        typesetter->held = false;
        setMathTypesetter(nullptr);
    });
    // Once the formula queue was told of a screen that shows this formula of the answer.
    const auto letGoOnceTheScreenShows = [&](int index) {
        const QString formula = QStringLiteral("$q_{%1}$").arg(index);
        const bool known = testing::pumpUntil([&] {
            const auto screen = cache->formulasOnScreen();
            return std::any_of(screen.begin(), screen.end(),
                               [&](const FormulaQueue::OnScreen &row) { return row.text.contains(formula); });
        });
        typesetter->held = false;
        return known;
    };
    constexpr int kFormulas = 400;
    QString answer;
    for (int index = 0; index < kFormulas; ++index) {
        answer += QStringLiteral("Take $q_{%1}$.").arg(index);
        answer += index % 10 == 9 ? QStringLiteral("\n\n") : QStringLiteral(" ");
    }
    store->set(QStringLiteral("s"), {text(QStringLiteral("u"), MessageRole::User, QStringLiteral("Go on.")),
                                     text(QStringLiteral("a"), MessageRole::Assistant, answer)});
    showAndWait(kSession);
    ASSERT_TRUE(letGoOnceTheScreenShows(kFormulas - 1));
    // The one taken before the screen was known may be from the top; the rest of the first twenty are from the
    // answer's second half, where the reader is.
    const auto inFirstHalf = [](int index) { return index < kFormulas / 2; };
    ASSERT_TRUE(testing::pumpUntil([&] { return typesetter->typeset().size() >= 20; }));
    const auto first = typesetter->typeset();
    EXPECT_LE(std::count_if(first.begin(), first.begin() + 20, inFirstHalf), 2)
        << ::testing::PrintToString(std::vector<int>(first.begin(), first.begin() + 20));

    typesetter->held = true;
    const std::size_t jumped = typesetter->typeset().size();
    view->jumpToStart();
    ASSERT_TRUE(letGoOnceTheScreenShows(0));
    ASSERT_TRUE(testing::pumpUntil([&] { return typesetter->typeset().size() >= jumped + 20; }));
    const auto after = typesetter->typeset();
    ASSERT_LT(after.size(), std::size_t(kFormulas)) << "all were typeset before the jump was heard of";
    const auto next = after.begin() + std::ptrdiff_t(jumped);
    EXPECT_LE(std::count_if(next, next + 20, [&](int index) { return !inFirstHalf(index); }), 2)
        << ::testing::PrintToString(std::vector<int>(next, after.end()));
}

// A long answer is filled and laid out on the layout thread whenever its rendering arrives, opened and again
// once its formulas are typeset; its row keeps the text it shows until the new one is laid out, and ends up as
// tall as its cell.
TEST_F(ChatViewTest, LongAnswersAreLaidOutOffTheMainThread)
{
    setMathTypesetter(std::make_shared<SlowBoxTypesetter>());
    const auto restore = qScopeGuard([] { setMathTypesetter(nullptr); });
    QString answer = QStringLiteral("First $a^2$ and $b^2$.\n\n");
    for (int index = 0; index < 300; ++index)
        answer += QStringLiteral("Paragraph %1 with **bold** and `code` words that wrap in a narrow row.\n\n").arg(index);
    store->set(QStringLiteral("s"), {text(QStringLiteral("a"), MessageRole::Assistant, answer),
                                     text(QStringLiteral("b"), MessageRole::Assistant, answer + QStringLiteral("More."))});
    const qint64 fills = TextDocumentCache::shared().fills();
    showAndWait(kSession);
    bool shownText = false;
    bool emptiedAgain = false;
    const auto typeset = [&] {
        const ChatBubbleCell *cell = view->cellForRow(1);
        const bool hasText = cell && cell->rendered();
        emptiedAgain = emptiedAgain || (shownText && !hasText);
        shownText = shownText || hasText;
        return hasText && cell->rendered()->attributed().string().count(kAttachmentCharacter) == 2;
    };
    ASSERT_TRUE(testing::pumpUntil(typeset, 20000));
    settle();
    EXPECT_EQ(TextDocumentCache::shared().fills(), fills) << "a long text was laid out on the main thread";
    EXPECT_FALSE(emptiedAgain) << "the row showed no text while the typeset one was laid out";
    expectHeightsMatchCells();
}

// Each text is laid out once for its width and palette: a long answer above the screen is laid out on the
// layout thread, and that document serves its measure, although the many short rows measured meanwhile fill
// the document cache past its bound and the documents only measured are the first it lets go.
TEST_F(ChatViewTest, EachTextIsLaidOutOnceForItsWidth)
{
    const QString paragraph = QStringLiteral("A paragraph of a long answer with words enough to wrap twice in a row "
                                             "of the chat, and a **bold** word.\n\n");
    std::vector<ChatMessage> rows;
    int longRows = 0;
    for (int index = 0; index < 160; ++index) {
        const QString id = QStringLiteral("m%1").arg(index);
        if (index % 8 == 3) {
            rows.push_back(text(id, MessageRole::Assistant, paragraph.repeated(40) + id));
            ++longRows;
        } else {
            rows.push_back(text(id, index % 2 ? MessageRole::Assistant : MessageRole::User, QStringLiteral("Row ") + id));
        }
    }
    ASSERT_GT(int(rows.size()) - longRows, int(TextDocumentCache::kMaxDocuments));
    store->set(QStringLiteral("s"), rows);
    auto &documents = TextDocumentCache::shared();
    documents.clear();
    const qint64 fills = documents.fills();
    const qint64 backgroundFills = documents.backgroundFills();
    showAndWait(kSession);
    const qreal width = view->list().tableWidth();
    const auto allMeasured = [&] {
        for (const QString &key : view->transcript()->renderKeys()) {
            if (!cache->measuredHeight(key, width))
                return false;
        }
        return !documents.isPreparing();
    };
    ASSERT_TRUE(testing::pumpUntil(allMeasured));
    settle();
    EXPECT_EQ(documents.backgroundFills() - backgroundFills, longRows) << "a long text was laid out more than once";
    EXPECT_EQ(documents.fills() - fills, int(rows.size()) - longRows)
        << "a text was laid out on the main thread more than once, or a long one at all";
    // A grab of the window hands every hidden widget the size it was made with, the measurer too.
    const qint64 shown = documents.fills();
    (void)view->grab();
    EXPECT_EQ(documents.fills(), shown) << "a text was laid out again at a width nothing shows";
}

// A long first message far above the end where the chat opens, and the window resized while the chat loads: the
// message's text is laid out once, on the layout thread, whether the resize comes as the rows are installed or
// while that text is being laid out. Opening at the end shows none of the rows at the top, so the text is only
// measured, and at the width it is then shown at; a document that arrives for a width the chat no longer has
// is not made again for the new one until its row is asked for.
TEST_F(ChatViewTest, ALongFirstMessageIsLaidOutOnceWhileTheWindowIsResized)
{
    QString prompt;
    for (int index = 0; index < 160; ++index)
        prompt += QStringLiteral("Paragraph %1 of a long request the user pasted, with **bold** and `code`, and words "
                                 "enough to wrap in the widest window of this test.\n\n")
                      .arg(index);
    std::vector<ChatMessage> rows{text(QStringLiteral("prompt"), MessageRole::User, prompt)};
    for (int index = 0; index < 60; ++index) {
        rows.push_back(toolRun(QStringLiteral("run%1").arg(index), 3));
        rows.push_back(text(QStringLiteral("a%1").arg(index), MessageRole::Assistant, QStringLiteral("Next step.")));
    }
    auto &documents = TextDocumentCache::shared();
    const TextPalette &palette = TextPalette::forPalette(view->palette());
    // The layout thread takes one request after the other: once a last one is back, every earlier one is done.
    qint64 lasts = 0;
    const auto laidOutSince = [&](qint64 before) {
        bool back = false;
        documents.prepare(AttributedText(QStringLiteral("last")), palette, 100, TextDocumentCache::Use::Measure,
                          QStringLiteral("last"), [&back] { back = true; });
        EXPECT_TRUE(testing::pumpUntil([&] { return back; }));
        return documents.backgroundLayouts() - before - ++lasts;
    };
    enum class Resize { AsInstalled, WhileLayingOut };
    for (const Resize resize : {Resize::AsInstalled, Resize::WhileLayingOut}) {
        SCOPED_TRACE(resize == Resize::AsInstalled ? "resized as installed" : "resized while laid out");
        // A session of its own each time: nothing of the other is rendered or measured.
        const QString id = resize == Resize::AsInstalled ? QStringLiteral("installed") : QStringLiteral("laying out");
        const Agent::Session session(std::nullopt, id, QStringLiteral("/t/%1.jsonl").arg(id), QStringLiteral("p"),
                                     Date(), Agent::ProviderType::Claude);
        store->set(id, rows);
        view->resize(800, 600);
        settle();
        documents.clear();
        const qint64 before = documents.backgroundLayouts();
        lasts = 0;
        bool loaded = false;
        view->onTranscriptInstalled = [&] {
            loaded = true;
            if (resize == Resize::AsInstalled)
                view->resize(1000, 600);
        };
        view->show(session, kProject);
        ASSERT_TRUE(testing::pumpUntil([&] { return loaded; }));
        view->onTranscriptInstalled = nullptr;
        const QString key = view->transcript()->renderKeys().front();
        const auto laidOutAt = [&](qreal width) {
            const auto rendering = cache->cached(key);
            return rendering
                && documents.contains(rendering->attributed(), palette,
                                      ChatRowHeights::rowTextWidth(rows.front(), *rendering, width));
        };
        if (resize == Resize::AsInstalled) {
            ASSERT_TRUE(testing::pumpUntil([&] { return laidOutAt(view->list().tableWidth()); }));
        } else {
            ASSERT_TRUE(testing::pumpUntil([&] { return documents.isPreparing(); }));
            const qreal width = view->list().tableWidth();
            view->resize(1000, 600);
            ASSERT_TRUE(testing::pumpUntil([&] { return laidOutAt(width); }));
        }
        settle();
        EXPECT_TRUE(view->isAtEnd());
        EXPECT_EQ(laidOutSince(before), 1) << "the first message's text was laid out more than once";
        if (resize == Resize::AsInstalled) {
            // Scrolled to, it shows the document it was measured with.
            view->jumpToStart();
            ASSERT_TRUE(testing::pumpUntil([&] { return view->cellForRow(0) && view->cellForRow(0)->rendered(); }));
            EXPECT_TRUE(laidOutAt(view->list().tableWidth()));
            EXPECT_EQ(laidOutSince(before), 1) << "the first message's text was laid out again to be shown";
        }
    }
}

// Light text on white: the empty state and the meta lines in the tertiary label colour, the find bar's count
// in the secondary one, never the full text colour (about 29 grey here).
TEST_F(ChatViewTest, DimLabelsPaintInTheirDimColours)
{
    const QPalette original = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
    QApplication::setPalette(Theme::lightPalette());
    settle();
    constexpr int kTertiaryAtLeast = 170; // about 197 at full strength
    constexpr int kSecondaryAtLeast = 110; // about 136

    EXPECT_GT(darkest(view->grab().toImage(), view->emptyLabel().geometry()), kTertiaryAtLeast) << "empty state";

    auto answer = text(QStringLiteral("a"), MessageRole::Assistant, QStringLiteral("an answer"));
    TokenUsage usage;
    usage.inputTokens = 1200;
    answer.usage = usage;
    store->set(QStringLiteral("s"), {text(QStringLiteral("u"), MessageRole::User, QStringLiteral("a question")), answer});
    showAndWait(kSession);
    const QImage shot = view->grab().toImage();
    for (const int row : {0, 1}) {
        SCOPED_TRACE(row);
        const ChatBubbleCell *cell = view->cellForRow(row);
        ASSERT_NE(cell, nullptr);
        ASSERT_FALSE(cell->metaText().isEmpty());
        // The meta line and the token label after it.
        const QRect meta = cell->metaGeometry().translated(cell->mapTo(view.get(), QPoint()));
        const QRect line(meta.left(), meta.top(), cell->width() - meta.left(), meta.height());
        const int ink = darkest(shot, line);
        EXPECT_LT(ink, 250) << "the line has text";
        EXPECT_GT(ink, kTertiaryAtLeast);
    }

    view->showFindBar();
    ChatFindBar &bar = view->find().findBar();
    QTest::keyClicks(bar.searchField(), QStringLiteral("z"));
    ASSERT_EQ(bar.matchLabel()->text(), QStringLiteral("0 found"));
    const int count = darkest(view->grab().toImage(), areaIn(*bar.matchLabel(), *view));
    EXPECT_LT(count, 250);
    EXPECT_GT(count, kSecondaryAtLeast);
}

// A message that opens with a code block is as far from the row above as any other row: its code's background
// starts where the text of a message starts, not 8 px lower (26 px from the meta line above, against 18).
TEST_F(ChatViewTest, AMessageThatOpensWithCodeIsAsFarFromTheRowAboveAsAnyOther)
{
    const QPalette original = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
    QApplication::setPalette(Theme::lightPalette());
    store->set(QStringLiteral("s"), {text(QStringLiteral("u1"), MessageRole::User, QStringLiteral("a question")),
                                     text(QStringLiteral("a1"), MessageRole::Assistant, QStringLiteral("```bash\nls\n```")),
                                     text(QStringLiteral("u2"), MessageRole::User, QStringLiteral("another"))});
    showAndWait(kSession);
    ASSERT_EQ(view->visibleRows(), std::pair(0, 2));
    const QImage shot = view->list().viewport()->grab().toImage();
    // Away from the edges, where the list draws its focus frame once the window is active (as it is in a later
    // run of the same process), which would count as a drawn line above the first row.
    constexpr int kEdge = 8;
    const QRgb background = shot.pixel(shot.width() / 2, shot.height() - kEdge);
    // Lines of the shot with anything drawn on them, left of the scroll marks.
    std::vector<bool> drawn;
    for (int y = kEdge; y < shot.height() - kEdge; ++y) {
        bool any = false;
        for (int x = kEdge; x < shot.width() - ScrollMarksView::kWidth - kEdge && !any; ++x)
            any = shot.pixel(x, y) != background;
        drawn.push_back(any);
    }
    // The blank runs between drawn lines, leaving out the 3 px between a bubble and its meta line.
    std::vector<int> gaps;
    int blank = -1; // none before the first drawn line
    for (const bool line : drawn) {
        if (line && blank > 4)
            gaps.push_back(blank);
        blank = line ? 0 : blank < 0 ? -1 : blank + 1;
    }
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_EQ(gaps[0], gaps[1]) << "above the code, above the next question";
}

// The user's bubble is a neutral grey in both appearances, with no tint of blue.
TEST_F(ChatViewTest, UserBubbleIsNeutralGrey)
{
    const QPalette original = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
    store->set(QStringLiteral("s"), {text(QStringLiteral("u"), MessageRole::User, QStringLiteral("a question"))});
    showAndWait(kSession);
    struct Case {
        const char *name;
        QPalette palette;
        QColor fill; // the bubble over the chat's background
    };
    const Case cases[] = {
        {"light", Theme::lightPalette(), QColor::fromRgbF(0.914f, 0.914f, 0.933f)},
        {"dark: white at 11 % over the background", Theme::darkPalette(), QColor(55, 55, 57)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setPalette(c.palette);
        settle();
        const ChatBubbleCell *cell = view->cellForRow(0);
        ASSERT_NE(cell, nullptr);
        const QRect bubble = cell->bubbleGeometry().translated(cell->mapTo(view.get(), QPoint()));
        const QColor pixel = view->grab().toImage().pixelColor(bubble.left() + 6, bubble.center().y());
        EXPECT_NEAR(pixel.red(), c.fill.red(), 2);
        EXPECT_NEAR(pixel.green(), c.fill.green(), 2);
        EXPECT_NEAR(pixel.blue(), c.fill.blue(), 2);
    }
}

} // namespace
} // namespace kestrune
