/*
 * Drives one chat bubble cell through rows of different roles and lengths and checks what it
 * shows: texts, geometry, folding and the handling of mouse presses. A row is built by a small
 * helper, rendered outside the cell and handed to configure together with a width; the checks then
 * read the cell back. Several tests configure the same cell repeatedly, because a cell is reused
 * for other rows and must keep nothing of the one before. Text layouts are counted through a cache
 * shared by all cells, so those checks compare differences, not totals.
 */
#include "app/chat_bubble_cell.h"

#include "app/message_text_view.h"
#include "app/text_document.h"
#include "app/tool_header_button.h"
#include "render/message_render_cache.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLocale>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

ContentBlock block(const char *type)
{
    ContentBlock result;
    result.type = QString::fromUtf8(type);
    return result;
}

// The row gets no date, model or cost, which is why its meta line is expected to be empty.
ChatMessage message(MessageRole role, const QString &text)
{
    return ChatMessage(QStringLiteral("m"), role, MessageContent::text(text));
}

std::shared_ptr<RenderedMessage> rendering(const ChatMessage &message)
{
    return MessageRenderCache::render(message, {}, std::nullopt);
}

// The cache is declared before the cell because members are initialised in that order and the cell
// takes the cache. The cell is shown in SetUp since a child of a hidden widget never counts as
// visible, which the tool header test asserts.
struct ChatBubbleCellTest : ::testing::Test {
    std::shared_ptr<MessageRenderCache> cache = MessageRenderCache::create();
    ChatBubbleCell cell{cache};

    void SetUp() override
    {
        cell.resize(900, 600);
        cell.show();
    }
};

TEST_F(ChatBubbleCellTest, MetaLineParts)
{
    const Date when(1.7e9);
    // The expected time is formatted with the machine's own locale and time zone, so the test
    // holds wherever it runs.
    const QString time = QLocale::system().toString(when.toDateTime().toLocalTime().time(), QLocale::ShortFormat);
    struct Case {
        const char *name;
        MessageRole role;
        std::optional<QString> model;
        std::optional<double> cost;
        QString expected;
    };
    // A cost is written with four decimals, so 0.01234 reads $0.0123, while a cost of 0 adds no
    // part at all. The model of 5,000,000 characters keeps its first 100 and gains an ellipsis.
    const Case cases[] = {
        {"assistant with model and cost", MessageRole::Assistant, QStringLiteral("opus"), 0.01234,
         time + QStringLiteral(" · opus · $0.0123")},
        {"a system row shows no model", MessageRole::System, QStringLiteral("opus"), std::nullopt, time},
        {"a model in angle brackets is hidden", MessageRole::Assistant, QStringLiteral("<synthetic>"), 0, time},
        {"the user's model is never shown", MessageRole::User, QStringLiteral("opus"), std::nullopt, time},
        {"a store's model of megabytes is cut", MessageRole::Assistant, QString(5'000'000, u'm'), std::nullopt,
         time + QStringLiteral(" · ") + QString(100, u'm') + u'\u2026'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessage row(QStringLiteral("m"), c.role, MessageContent::text(QStringLiteral("x")), when, c.model, c.cost);
        EXPECT_EQ(ChatBubbleCell::metaText(row), c.expected);
    }
    EXPECT_EQ(ChatBubbleCell::metaText(message(MessageRole::Assistant, QStringLiteral("x"))), QString());
}

TEST_F(ChatBubbleCellTest, TokenLabelOnlyForAssistantsWithTokens)
{
    auto row = message(MessageRole::Assistant, QStringLiteral("answer"));
    TokenUsage usage;
    usage.inputTokens = 1234567;
    row.usage = usage;
    cell.configure(row, rendering(row), false, 900);
    // 1,234,567 tokens are 1.234567 million, shown with two decimals.
    EXPECT_EQ(cell.tokensText(), QStringLiteral(" · 1.23M tokens"));
    // The cell still carries the label of the row before, so a count of zero has to clear it, not
    // just leave it alone.
    usage.inputTokens = 0;
    row.usage = usage;
    cell.configure(row, rendering(row), false, 900);
    EXPECT_EQ(cell.tokensText(), QString());
}

TEST_F(ChatBubbleCellTest, ReusedCellTakesTheNewRowsSide)
{
    const auto user = message(MessageRole::User, QStringLiteral("a question"));
    cell.configure(user, rendering(user), false, 900);
    const QRect userBubble = cell.bubbleGeometry();
    // QRect::right() is left + width - 1, hence the + 1: the bubble's outer edge lies at 900 - 16
    // = 884.
    EXPECT_EQ(userBubble.right() + 1, 900 - 16) << "user bubbles sit on the right";
    EXPECT_LT(userBubble.width(), 200) << "a user bubble is as wide as its text";
    EXPECT_EQ(cell.metaGeometry().right(), userBubble.right());

    const auto answer = message(MessageRole::Assistant, QStringLiteral("an answer"));
    cell.configure(answer, rendering(answer), false, 900);
    EXPECT_EQ(cell.bubbleGeometry().left(), 16);
    EXPECT_EQ(cell.metaGeometry().left(), 16);
    EXPECT_EQ(cell.messageGeometry().width(), 820) << "assistant text takes the whole base width";
}

// Filling and laying out a long text is the slow part of showing a row: a cell reused for a message it (or
// another cell) showed before at the same width takes the laid-out text as it was.
TEST_F(ChatBubbleCellTest, AReusedCellLaysOutNoTextAgain)
{
    QString longText;
    for (int line = 0; line < 200; ++line)
        longText += QStringLiteral("Line %1 of a long answer, with `code` and **bold** words.\n\n").arg(line);
    const auto first = message(MessageRole::Assistant, longText);
    const auto second = message(MessageRole::User, QStringLiteral("a short question"));
    const auto firstRendering = rendering(first);
    const auto secondRendering = rendering(second);
    // The counter belongs to the shared cache and other tests raise it too, so only the growth
    // since the value read below means anything.
    const auto fills = [] { return TextDocumentCache::shared().fills(); };
    const qint64 before = fills();
    cell.configure(first, firstRendering, false, 900);
    cell.configure(second, secondRendering, false, 900);
    EXPECT_EQ(fills() - before, 2);
    for (int round = 0; round < 3; ++round) {
        cell.configure(first, firstRendering, false, 900);
        (void)cell.grab(); // painted too
        cell.configure(second, secondRendering, false, 900);
    }
    // A second cell given the same rendering at the same width must also find the laid-out text,
    // so the count stays at 2.
    ChatBubbleCell other{cache};
    other.resize(900, 600);
    other.configure(first, firstRendering, false, 900);
    EXPECT_EQ(fills() - before, 2);
    // Another width is another layout.
    cell.configure(first, firstRendering, false, 700);
    EXPECT_EQ(fills() - before, 3);
}

TEST_F(ChatBubbleCellTest, ToolHeaderFoldsOnlyWhenItHidesSomething)
{
    auto thinking = block("thinking");
    thinking.thinking = QStringLiteral("short thought");
    const ChatMessage row(QStringLiteral("t"), MessageRole::Tool, MessageContent::blocks({thinking}));
    int toggles = 0;
    cell.onToggleExpand = [&] { ++toggles; };
    // Tool rows are configured here without a rendering; the header takes its text from the row's
    // blocks.
    cell.configure(row, nullptr, false, 900);
    // This reference is used again after the second configure, so the cell has to keep the same
    // header widget when it is reused.
    auto &header = cell.toolHeader();
    ASSERT_TRUE(header.isVisible());
    // A complete header that fits in its two lines has nothing to unfold: a click does nothing.
    EXPECT_FALSE(header.isFoldable());
    QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(toggles, 0);

    QString longThought;
    for (int index = 0; index < 60; ++index)
        longThought += QStringLiteral("a thought that goes on ");
    // The first row holds its own copy of the block, so changing it here affects only the second
    // row. The new text has 60 × 23 = 1380 characters, too many for two lines.
    thinking.thinking = longThought;
    const ChatMessage longRow(QStringLiteral("t2"), MessageRole::Tool, MessageContent::blocks({thinking}));
    cell.configure(longRow, nullptr, false, 900);
    EXPECT_TRUE(header.isFoldable());
    QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(toggles, 1);
    // The callback only counts and unfolds nothing, so the row is still collapsed after the click.
    EXPECT_EQ(cell.contentBottom(), 4 + int(header.height())) << "collapsed: the header only";
}

// Counts the presses a widget is given; past a few it swallows them, so that two widgets handing a press to
// each other end as a failure instead of a stack overflow.
struct PressCounter final : QObject {
    int presses = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        const auto type = event->type();
        // Only presses reach the increment, as && stops at other events. The first three return
        // false and go on to the widget; from the fourth on, true ends their delivery.
        return (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) && ++presses > 3;
    }
};

// As the window delivers a press: to the widget under the point, travelling up while ignored.
void press(QWidget &window, QPoint point, Qt::MouseButton button, QEvent::Type type)
{
    // childAt gives null where no child lies, and the press then belongs to the window itself.
    QWidget *target = window.childAt(point);
    if (!target)
        target = &window;
    const QPointF local = target->mapFrom(&window, QPointF(point));
    // The position is in the target's coordinates, the global one comes from the window. sendEvent
    // delivers before it returns, so the caller can read the counter at once.
    QMouseEvent event(type, local, window.mapToGlobal(QPointF(point)), button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
    // The release goes to the widget that got the press, as Qt does while a button is held. Its
    // set of held buttons is empty because the only one has just been let go.
    QMouseEvent release(QEvent::MouseButtonRelease, local, window.mapToGlobal(QPointF(point)), button,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

TEST_F(ChatBubbleCellTest, APressReachesTheTextOnceAndOnlyTheLeftOneBesideIt)
{
    const auto row = message(MessageRole::User, QStringLiteral("a question with words to select"));
    cell.configure(row, rendering(row), false, 900);
    const QPoint onText = cell.messageGeometry().center();
    // A user bubble sits on the right, so x = 4 at the text's height is in the cell but outside
    // the text.
    const QPoint beside(4, onText.y());
    auto *text = qobject_cast<MessageTextView *>(cell.childAt(onText));
    ASSERT_NE(text, nullptr);
    // Were this point on the text, the cases beside it would prove nothing.
    ASSERT_NE(cell.childAt(beside), text);
    PressCounter counter;
    text->installEventFilter(&counter);
    struct Case {
        const char *name;
        QPoint point;
        Qt::MouseButton button;
        QEvent::Type type;
        int presses;
    };
    // One press on the text must count once: if the cell handed back a press that had travelled up
    // to it, the count would exceed 1. Beside the text the cell passes on the left button alone,
    // so the other two count 0.
    const Case cases[] = {
        {"left on the text", onText, Qt::LeftButton, QEvent::MouseButtonPress, 1},
        {"right on the text", onText, Qt::RightButton, QEvent::MouseButtonPress, 1},
        {"middle on the text", onText, Qt::MiddleButton, QEvent::MouseButtonPress, 1},
        {"right double click on the text", onText, Qt::RightButton, QEvent::MouseButtonDblClick, 1},
        {"left beside the text starts a selection there", beside, Qt::LeftButton, QEvent::MouseButtonPress, 1},
        {"right beside the text", beside, Qt::RightButton, QEvent::MouseButtonPress, 0},
        {"middle beside the text", beside, Qt::MiddleButton, QEvent::MouseButtonPress, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter serves all cases; without the reset, earlier presses would add up and soon
        // be swallowed.
        counter.presses = 0;
        press(cell, c.point, c.button, c.type);
        EXPECT_EQ(counter.presses, c.presses);
    }
}

} // namespace
} // namespace kestrune
