#include "app/chat_find.h"

#include "app/chat_bubble_cell.h"
#include "app/chat_find_bar.h"
#include "app/chat_list_view.h"
#include "app/chat_view.h"
#include "app/message_text_view.h"
#include "app/scroll_marks_view.h"
#include "base/notification_center.h"
#include "model/text_folding.h"
#include "render/message_text_preparation.h"
#include "chat_view_harness.h"
#include "../search/search_test_support.h"
#include "search/global_search.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>


using namespace Qt::StringLiterals;

namespace kestrune {
namespace {

const Agent::Session kSession(std::nullopt, u"s"_s, u"/t/s.jsonl"_s, u"p"_s, Date(), Agent::ProviderType::Claude);
const Agent::Project kProject(u"p"_s, u"/t"_s);

ChatMessage message(const QString &id, MessageRole role, const QString &value)
{
    return ChatMessage(id, role, MessageContent::text(value), Date(1.7e9));
}

QString filler(int row)
{
    return u"Row %1 says nothing of interest here, just enough words to fill a line or two of the chat."_s.arg(row);
}

// A tool row whose output, hidden while the call is folded, holds the word.
ChatMessage toolRow(const QString &id, const QString &output)
{
    ContentBlock call;
    call.type = u"tool_use"_s;
    call.id = id + u"-call"_s;
    call.name = u"Bash"_s;
    AnyCodable::Object input;
    input.emplace(u"command"_s, AnyCodable(u"make"_s));
    call.input = AnyCodable(std::move(input));
    ContentBlock result;
    result.type = u"tool_result"_s;
    result.toolUseId = *call.id;
    result.content = MessageContent::text(output);
    return ChatMessage(id, MessageRole::Tool, MessageContent::blocks({call, result}), Date(1.7e9));
}

// One line of a Claude Code session file.
QByteArray claudeEntry(const QString &type, const QString &uuid, int second, const QJsonObject &message)
{
    const QJsonObject line{{u"type"_s, type},
                           {u"uuid"_s, uuid},
                           {u"sessionId"_s, u"s1"_s},
                           {u"cwd"_s, u"/work/app"_s},
                           {u"timestamp"_s, u"2026-03-01T10:00:%1Z"_s.arg(second, 2, 10, QLatin1Char('0'))},
                           {u"message"_s, message}};
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

struct ChatFindTest : testing::ChatViewHarness {
    // 60 rows; "needle" in rows 3, 30 and 57 (twice in 30), a table cell holding it in row 45, and a folded
    // tool output holding it in row 50.
    static std::vector<ChatMessage> transcript()
    {
        std::vector<ChatMessage> rows;
        for (int row = 0; row < 60; ++row) {
            const QString id = u"m"_s + QString::number(row);
            if (row == 3 || row == 57)
                rows.push_back(message(id, MessageRole::User, u"Where is the Needle?"_s));
            else if (row == 30)
                rows.push_back(message(id, MessageRole::Assistant, u"A needle, then another NEEDLE."_s));
            else if (row == 45)
                rows.push_back(message(id, MessageRole::Assistant, u"Table:\n\n| a | b |\n|---|---|\n| x | haystack needle |\n"_s));
            else if (row == 50)
                rows.push_back(toolRow(id, u"found the needle in stdout"_s));
            else
                rows.push_back(message(id, row % 2 ? MessageRole::Assistant : MessageRole::User, filler(row)));
        }
        return rows;
    }

    void showAndWait() { ChatViewHarness::showAndWait(kSession, kProject); }
    // Rows measured for the first time change their heights over several turns, later on a busy machine.
    void waitForSteadyHeights()
    {
        const auto snapshot = [this] {
            std::vector<qreal> state{view->list().scrollOrigin()};
            for (int row = 0; row < view->list().rowCount(); ++row)
                state.push_back(view->list().heightOfRow(row));
            return state;
        };
        auto last = snapshot();
        for (int round = 0; round < 50; ++round) {
            testing::pumpEvents(100);
            auto now = snapshot();
            if (now == last)
                return;
            last = std::move(now);
        }
    }

    // The session indexed and searched for the query as the global search panel does: its one hit, if it lists one.
    static std::optional<GlobalSearch::Hit> globalSearchHit(const QString &home, const Agent::Session &session,
                                                            const std::shared_ptr<const Agent::Project> &project,
                                                            const QString &query)
    {
        testing::IndexHarness harness;
        const auto index = harness.open();
        QFile file(session.filePath());
        if (!file.open(QIODevice::ReadWrite)
            || !file.setFileTime(harness.clock.addingSeconds(-600).toDateTime(), QFileDevice::FileModificationTime)) {
            ADD_FAILURE() << "the session's file time cannot be set";
            return std::nullopt;
        }
        file.close();
        if (index->index(session, *project).kind != ContentSearchIndex::IndexOutcome::Kind::Indexed) {
            ADD_FAILURE() << "the session is not indexed";
            return std::nullopt;
        }
        const std::vector<GlobalSearch::Candidate> candidates{{session, project}};
        std::vector<GlobalSearch::ContentMatch> found;
        GlobalSearch::Sink sink{[] { return true; }, [](auto) {}, [](auto) {},
                                [&](std::vector<GlobalSearch::ContentMatch> batch) { found = std::move(batch); },
                                [](qsizetype, qsizetype) {}};
        GlobalSearch::run(candidates, GlobalSearch::metadataBlobs(candidates), GlobalSearch::parseQuery(query), *index,
                          sink, {.pause = {}});
        if (found.size() != 1) {
            ADD_FAILURE() << "the search lists " << found.size() << " hits for " << query.toStdString();
            return std::nullopt;
        }
        GlobalSearch::Hit hit = GlobalSearch::contentHit(found[0].candidate, found[0].snippet, query, home);
        EXPECT_TRUE(hit.title.contains(query, Qt::CaseInsensitive)) << hit.title.toStdString();
        return hit;
    }
    // A chat view that reads the session from its file, as the main window opens a hit's chat.
    void openChat(const Agent::Session &session, const Agent::Project &project)
    {
        view = std::make_unique<ChatView>(nullptr, ChatView::Dependencies{cache, TranscriptLoader::Work::standard()});
        view->resize(800, 600);
        view->QWidget::show();
        ChatViewHarness::showAndWait(session, project);
    }

    ChatFindBar &bar() { return view->find().findBar(); }
    QString label() { return bar().matchLabel()->text(); }
    bool labelReads(const QString &text)
    {
        return testing::pumpUntil([&] { return label() == text; });
    }
    void type(const QString &text)
    {
        bar().searchField()->setFocus();
        QTest::keyClicks(bar().searchField(), text);
    }
    [[nodiscard]] int currentRow() const { return view->find().matches()[size_t(view->find().currentIndex())].row; }
    // Whether a match is drawn as the current one in its row's text: its box mostly in the view's highlight
    // colour, as the reader sees it, whatever marks it.
    [[nodiscard]] bool drawnAsCurrent(const FindMatch &match) const
    {
        MessageTextView *text = view->textViewForRow(match.row);
        if (!text)
            return false;
        const auto box = text->rectForCharacterRange({match.range.location, match.range.length});
        if (!box)
            return false;
        const QRect rect = box->toAlignedRect().intersected(text->rect());
        const QImage image = text->grab(rect).toImage();
        const QRgb highlight = text->palette().color(QPalette::Highlight).rgb();
        qsizetype marked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                marked += (image.pixel(x, y) & 0xffffff) == (highlight & 0xffffff);
        }
        return marked * 5 > qsizetype(image.width()) * image.height() * 2;
    }
    // Whether the match lies whole in the visible part of the list.
    [[nodiscard]] bool inView(const FindMatch &match) const
    {
        MessageTextView *text = view->textViewForRow(match.row);
        const auto box = text ? text->rectForCharacterRange({match.range.location, match.range.length}) : std::nullopt;
        if (!box)
            return false;
        const QWidget *viewport = view->list().viewport();
        return viewport->rect().contains(QRect(text->mapTo(viewport, box->toAlignedRect().topLeft()), box->toAlignedRect().size()));
    }
    [[nodiscard]] const FindMatch &currentMatch() const { return view->find().matches()[size_t(view->find().currentIndex())]; }
    [[nodiscard]] bool rowVisible(int row) const
    {
        const auto rows = view->visibleRows();
        return rows && rows->first <= row && row <= rows->second;
    }
};

TEST_F(ChatFindTest, TypingCountsStepsWithWrapAroundAndOpensFoldedCalls)
{
    store->set(kSession.id(), transcript());
    showAndWait();
    view->showFindBar();
    ASSERT_TRUE(view->isFindBarVisible());

    type(u"n"_s);
    EXPECT_TRUE(labelReads(u"0 found"_s)) << "one character does not search";
    type(u"eedle"_s);
    ASSERT_TRUE(labelReads(u"1 of 6"_s)) << label().toStdString();
    EXPECT_EQ(currentRow(), 3);
    settle();
    EXPECT_TRUE(rowVisible(3));
    EXPECT_TRUE(cache->openToolCalls().contains(u"call:m50-call"_s)) << "the folded call holding a match opens";

    // The visible row's matches are highlighted; rows without none.
    ASSERT_NE(view->textViewForRow(3), nullptr);
    EXPECT_EQ(view->textViewForRow(3)->findHighlights().size(), 1u);

    view->stepFindMatch(-1);
    EXPECT_EQ(label(), u"6 of 6"_s);
    EXPECT_EQ(currentRow(), 57);
    settle();
    EXPECT_TRUE(rowVisible(57));
    view->stepFindMatch(1);
    EXPECT_EQ(label(), u"1 of 6"_s);
    EXPECT_EQ(currentRow(), 3);

    // The table cell's match is highlighted in its cell.
    while (currentRow() != 45)
        view->stepFindMatch(1);
    settle();
    ASSERT_NE(view->textViewForRow(45), nullptr);
    const FindMatch &cellMatch = view->find().matches()[size_t(view->find().currentIndex())];
    ASSERT_TRUE(cellMatch.cell);
    EXPECT_NE(view->textViewForRow(45)->tableFindHighlights(cellMatch.range.location), nullptr);

    // Closing clears the visible highlights; reopening searches the same text again.
    QTest::keyClick(bar().searchField(), Qt::Key_Escape);
    EXPECT_FALSE(view->isFindBarVisible());
    EXPECT_TRUE(view->textViewForRow(45)->findHighlights().empty());
    EXPECT_EQ(view->textViewForRow(45)->tableFindHighlights(cellMatch.range.location), nullptr);
    view->showFindBar();
    EXPECT_TRUE(testing::pumpUntil([&] { return view->find().matches().size() == 6; }));
}

// In a long chat the calls holding later matches open well after the first match was shown, often right
// below it: the find keeps that match's row where it is while they grow.
TEST_F(ChatFindTest, CallsUnfoldingBelowTheShownMatchKeepItInView)
{
    QString longOutput;
    for (int line = 0; line < 60; ++line)
        longOutput += u"output line %1\n"_s.arg(line);
    std::vector<ChatMessage> rows;
    for (int row = 0; row < 60; ++row) {
        const QString id = u"m"_s + QString::number(row);
        if (row == 30)
            rows.push_back(message(id, MessageRole::Assistant, u"The first needle."_s));
        else if (row > 30 && row < 36)
            rows.push_back(toolRow(id, longOutput));
        else
            rows.push_back(message(id, row % 2 ? MessageRole::Assistant : MessageRole::User, filler(row)));
    }
    store->set(kSession.id(), rows);
    showAndWait();
    view->showFindBar();
    type(u"needle"_s);
    ASSERT_TRUE(labelReads(u"1 of 1"_s)) << label().toStdString();
    waitForSteadyHeights();
    ASSERT_TRUE(rowVisible(30));
    ASSERT_TRUE(rowVisible(32)) << "the calls lie in view below the match";
    // What the full pass delivers late in a long chat: the calls below open.
    view->revealToolCalls({u"call:m31-call"_s, u"call:m32-call"_s, u"call:m33-call"_s, u"call:m34-call"_s,
                           u"call:m35-call"_s},
                          currentRow());
    waitForSteadyHeights();
    EXPECT_TRUE(rowVisible(30));
}

TEST_F(ChatFindTest, NoMatchLeftMeansNoCurrentMatchShown)
{
    store->set(kSession.id(), transcript());
    showAndWait();
    view->showFindBar();
    type(u"needle"_s);
    ASSERT_TRUE(labelReads(u"1 of 6"_s));
    settle();
    const FindMatch first = currentMatch();
    ASSERT_EQ(first.row, 3);
    ASSERT_TRUE(drawnAsCurrent(first));
    struct Case {
        const char *name;
        bool replace; // the typed text replaces the field's, else it is added at the end
        QString typed;
    };
    const Case cases[] = {
        {"narrowed to nothing", false, u"x"_s},
        {"cut to one character", true, u"n"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (view->find().matches().size() != 6) {
            bar().searchField()->selectAll();
            type(u"needle"_s);
            ASSERT_TRUE(labelReads(u"1 of 6"_s));
            settle();
        }
        ASSERT_TRUE(drawnAsCurrent(first));
        if (c.replace)
            bar().searchField()->selectAll();
        else
            bar().searchField()->end(false);
        type(c.typed);
        ASSERT_TRUE(labelReads(u"0 found"_s));
        settle();
        ASSERT_NE(view->textViewForRow(3), nullptr);
        EXPECT_TRUE(view->textViewForRow(3)->findHighlights().empty());
        EXPECT_FALSE(drawnAsCurrent(first));
    }
}

// The current match keeps its mark, apart from the other matches, whatever draws its row again.
TEST_F(ChatFindTest, TheCurrentMatchStaysMarkedWhenItsRowIsDrawnAgain)
{
    store->set(kSession.id(), transcript());
    showAndWait();
    view->showFindBar();
    type(u"needle"_s);
    ASSERT_TRUE(labelReads(u"1 of 6"_s));
    view->stepFindMatch(1); // the first of the two matches in row 30
    waitForSteadyHeights();
    ASSERT_EQ(currentRow(), 30);
    const FindMatch current = currentMatch();
    const FindMatch other = view->find().matches()[size_t(view->find().currentIndex()) + 1];
    ASSERT_EQ(other.row, 30);
    ASSERT_TRUE(drawnAsCurrent(current));
    EXPECT_FALSE(drawnAsCurrent(other));

    struct Case {
        const char *name;
        std::function<void()> redraw;
    };
    const Case cases[] = {
        {"rendered again",
         [&] {
             const QString key = view->transcript()->renderKeys()[size_t(current.row)];
             cache->forget(key);
             NotificationCenter::shared().post(Notifications::messageRerendered, key);
         }},
        {"laid out for another width", [&] { view->resize(640, 600); }},
        {"laid out for the first width again", [&] { view->resize(800, 600); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view->stepFindMatch(1);
        view->stepFindMatch(-1);
        waitForSteadyHeights();
        ASSERT_TRUE(drawnAsCurrent(current));
        c.redraw();
        waitForSteadyHeights();
        ASSERT_TRUE(rowVisible(current.row));
        EXPECT_EQ(label(), u"2 of 6"_s);
        EXPECT_TRUE(drawnAsCurrent(current));
        EXPECT_FALSE(drawnAsCurrent(other));
    }

    // Stepping moves the mark; closing the bar takes it away.
    view->stepFindMatch(1);
    waitForSteadyHeights();
    EXPECT_TRUE(drawnAsCurrent(other));
    EXPECT_FALSE(drawnAsCurrent(current));
    QTest::keyClick(bar().searchField(), Qt::Key_Escape);
    EXPECT_FALSE(drawnAsCurrent(other));
}

TEST_F(ChatFindTest, ALiveRefreshSearchesAgainWithoutScrolling)
{
    auto rows = transcript();
    store->set(kSession.id(), rows);
    showAndWait();
    view->showFindBar();
    type(u"needle"_s);
    ASSERT_TRUE(labelReads(u"1 of 6"_s));
    view->stepFindMatch(1);
    view->stepFindMatch(1);
    waitForSteadyHeights();
    ASSERT_EQ(currentRow(), 30);
    const auto onScreen = [this] { return view->list().rectOfRow(30).top() - view->list().scrollOrigin(); };
    const qreal before = onScreen();

    rows.push_back(message(u"new"_s, MessageRole::Assistant, u"one more needle"_s));
    store->set(kSession.id(), rows);
    NotificationCenter::shared().post(Notifications::sessionsChanged, {},
                                      {{u"paths"_s, QStringList{kSession.filePath()}}});
    ASSERT_TRUE(labelReads(u"1 of 7"_s));
    waitForSteadyHeights();

    EXPECT_TRUE(view->isFindBarVisible());
    EXPECT_EQ(view->find().currentIndex(), 0);
    EXPECT_EQ(onScreen(), before);
    // The mark went with the match that was current, and the new current one has it once scrolled to.
    EXPECT_FALSE(drawnAsCurrent(view->find().matches()[2]));
    view->list().scrollToOrigin(view->list().rectOfRow(3).top() - 40);
    waitForSteadyHeights();
    ASSERT_TRUE(rowVisible(3));
    EXPECT_TRUE(drawnAsCurrent(currentMatch()));
}

TEST_F(ChatFindTest, AGlobalSearchHitOpensTheBarWhenItsSessionLoads)
{
    store->set(kSession.id(), transcript());
    // Parked before the session loads; the load applies it, the line picking the row revealed first.
    view->reveal(u"needle"_s, u"\u2026 another NEEDLE \u2026"_s, kSession);
    EXPECT_FALSE(view->isFindBarVisible());
    showAndWait();
    EXPECT_TRUE(view->isFindBarVisible());
    EXPECT_EQ(bar().searchField()->text(), u"needle"_s);
    ASSERT_TRUE(labelReads(u"2 of 6"_s)) << label().toStdString();
    EXPECT_EQ(currentRow(), 30);
    waitForSteadyHeights();
    ASSERT_TRUE(rowVisible(30));
    EXPECT_TRUE(drawnAsCurrent(currentMatch()));
    EXPECT_FALSE(drawnAsCurrent(view->find().matches()[size_t(view->find().currentIndex()) + 1]));

    // Once loaded, a hit in the shown session applies at once; one for another session waits for its load.
    view->reveal(u"where is"_s, std::nullopt, kSession);
    EXPECT_TRUE(labelReads(u"1 of 2"_s)) << label().toStdString();
    const Agent::Session other(std::nullopt, u"o"_s, u"/t/o.jsonl"_s, u"p"_s, Date(), Agent::ProviderType::Claude);
    view->reveal(u"haystack"_s, std::nullopt, other);
    testing::pumpEvents(50);
    EXPECT_EQ(bar().searchField()->text(), u"where is"_s);
}

// A global-search hit on the first line of a long tool result far above the end of the chat, where the reader is.
// On a busy machine the result's text came from the layout thread after the reveal had scrolled to its row and before
// the match was placed: the placing found the row's text laid out and left its new height to the next turn, which
// kept the last visible row still while the row grew by its text, far past the match.
TEST_F(ChatFindTest, AHitInALongResultStaysInViewWhenItsTextIsLaidOutBeforeTheMatchIsPlaced)
{
    constexpr int kResultRow = 10;
    QString output = u"needle on the first line\n"_s;
    for (int line = 1; line < 160; ++line)
        output += u"line %1 of the listing, long enough to make a heavy text\n"_s.arg(line);
    // Not 60 rows: the find keeps the lowered texts of the rows it searched last by their count and the
    // transcript's revision, which every test's chat numbers from the start.
    std::vector<ChatMessage> rows;
    for (int row = 0; row < 64; ++row) {
        const QString id = u"m"_s + QString::number(row);
        rows.push_back(row == kResultRow ? toolRow(id, output)
                                         : message(id, row % 2 ? MessageRole::Assistant : MessageRole::User, filler(row)));
    }
    store->set(kSession.id(), rows);

    // The placing of the match, queued to the find, waits until the layout thread's text is in the row.
    struct LatePlacing final : QObject {
        ChatFindTest &test;
        bool waited = false;
        explicit LatePlacing(ChatFindTest &owner) : test(owner) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() != QEvent::MetaCall || waited)
                return false;
            waited = true;
            const QString key = test.view->transcript()->renderKeys()[kResultRow];
            const auto laidOut = [&] {
                const ChatBubbleCell *cell = test.view->cellForRow(kResultRow);
                return cell && cell->rendered() && cell->rendered() == test.cache->cached(key);
            };
            // One batch of what is queued at a time, up to the one that brings the text: what its arrival queues
            // runs after the placing.
            QElapsedTimer bound;
            bound.start();
            while (!laidOut() && bound.elapsed() < 60000) {
                QCoreApplication::sendPostedEvents();
                QThread::yieldCurrentThread();
            }
            EXPECT_TRUE(laidOut());
            return false;
        }
    } latePlacing(*this);
    showAndWait();
    waitForSteadyHeights(); // the rows measured: nothing else changes heights meanwhile
    view->find().installEventFilter(&latePlacing);
    view->reveal(u"needle"_s, u"needle on the first line"_s, kSession);
    ASSERT_TRUE(labelReads(u"1 of 1"_s)) << label().toStdString();
    ASSERT_TRUE(testing::pumpUntil([&] { return latePlacing.waited; }));
    waitForSteadyHeights();
    EXPECT_TRUE(inView(currentMatch())) << "the rows on screen: " << ::testing::PrintToString(view->visibleRows());
    EXPECT_TRUE(drawnAsCurrent(currentMatch()));
}

// A Claude Code session whose one command printed 1000 lines (about 70 KB), a word on line 880 only: past the 160
// lines that a capped output shows, within the 64 KB that the search index keeps of a message. The global search
// lists it; opening that hit shows the output whole, with the match placed in view and marked, where the chat
// used to open on "0 found". Folding the call caps the output again.
TEST_F(ChatFindTest, ASearchHitPastTheShownLinesOfALongOutputShowsThatOutputWhole)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.path() + u"/.claude/projects/-work-app"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    QString output;
    for (int line = 1; line <= 1000; ++line)
        output += line == 880 ? u"line 880: warning: zanzibar is deprecated, one more unit of the app built\n"_s
                              : u"line %1: compiling one more translation unit of the app, all is well\n"_s.arg(line);
    const QJsonObject call{{u"type"_s, u"tool_use"_s}, {u"id"_s, u"toolu_1"_s}, {u"name"_s, u"Bash"_s},
                           {u"input"_s, QJsonObject{{u"command"_s, u"make"_s}}}};
    const QJsonObject result{{u"type"_s, u"tool_result"_s}, {u"tool_use_id"_s, u"toolu_1"_s}, {u"content"_s, output}};
    const QJsonObject reply{{u"type"_s, u"text"_s}, {u"text"_s, u"The build passed."_s}};
    const QString path = folder + u"/s1.jsonl"_s;
    testing::IndexHarness::writeFileAt(
        path, claudeEntry(u"user"_s, u"u1"_s, 0, {{u"role"_s, u"user"_s}, {u"content"_s, u"Build the app"_s}})
                  + claudeEntry(u"assistant"_s, u"a1"_s, 1,
                                {{u"id"_s, u"msg_1"_s}, {u"role"_s, u"assistant"_s}, {u"content"_s, QJsonArray{call}}})
                  + claudeEntry(u"user"_s, u"u2"_s, 2, {{u"role"_s, u"user"_s}, {u"content"_s, QJsonArray{result}}})
                  + claudeEntry(
                      u"assistant"_s, u"a2"_s, 3,
                      {{u"id"_s, u"msg_2"_s}, {u"role"_s, u"assistant"_s}, {u"content"_s, QJsonArray{reply}}}));
    const Agent::Session session = testing::session(path);
    const auto project = std::make_shared<const Agent::Project>(u"p"_s, u"/work/app"_s);

    const QString query = u"zanzibar"_s;
    const auto hit = globalSearchHit(home.path(), session, project, query);
    ASSERT_TRUE(hit);
    openChat(session, *project);
    view->reveal(query, hit->title, session);
    ASSERT_TRUE(labelReads(u"1 of 1"_s)) << label().toStdString();
    waitForSteadyHeights();
    const FindMatch match = currentMatch();
    EXPECT_TRUE(cache->openToolCalls().contains(u"output:toolu_1"_s));
    const auto rendering = cache->cached(view->transcript()->renderKeys()[size_t(match.row)]);
    ASSERT_TRUE(rendering);
    EXPECT_EQ(rendering->attributed().string().mid(match.range.location, match.range.length), query);
    EXPECT_TRUE(inView(match));
    EXPECT_TRUE(drawnAsCurrent(match));

    ChatBubbleCell *cell = view->cellForRow(match.row);
    ASSERT_NE(cell, nullptr);
    view->toggleToolCall(u"call:toolu_1"_s, *cell);
    view->toggleToolCall(u"call:toolu_1"_s, *cell);
    EXPECT_FALSE(cache->openToolCalls().contains(u"output:toolu_1"_s));
    EXPECT_FALSE(cache->rendered(view->transcript()->messages()[size_t(match.row)],
                                 view->transcript()->renderKeys()[size_t(match.row)], std::nullopt)
                     ->attributed()
                     .string()
                     .contains(query));
}

// A Claude Code session of two long answers, each with a word that the search index keeps and the chat's 64 KB cut
// hides: in the first, on the line that the cut would split (it keeps whole lines), within the first 64 KB; in the
// second, past its first 64 KB, which its Markdown markers fill with more than the index keeps of them. The global
// search lists each; opening either hit shows that answer further, with the match placed in view and marked,
// where the chat used to open on "0 found".
TEST_F(ChatFindTest, ASearchHitPastTheCutOfALongMessageShowsThatMessageFurther)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.path() + u"/.claude/projects/-work-app"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    QString report;
    for (int line = 1; report.size() < 64'900; ++line)
        report += u"Line %1 of the report: the build ran, the tests passed, and nothing else happened.\n"_s.arg(line);
    report += u"The last line before the cut names zanzibar and runs on"_s + u" and on"_s.repeated(400) + u'\n';
    for (int line = 1; line <= 100; ++line)
        report += u"Line %1 of the appendix.\n"_s.arg(line);
    QString marked;
    for (int item = 1; marked.size() < 72'000; ++item)
        marked += u"- **Item %1** keeps `value_%1` and ~~drops~~ **nothing** at all\n"_s.arg(item);
    marked += u"After the list the quokka sleeps.\n"_s;
    for (int line = 1; line <= 100; ++line)
        marked += u"Line %1 of the appendix.\n"_s.arg(line);
    // What the test stands on: the index keeps both words, and the chat's cut hides them.
    ASSERT_LE(report.toUtf8().indexOf("zanzibar") + 8, 65'536);
    ASSERT_GT(marked.toUtf8().indexOf("quokka"), 65'536);
    ASSERT_LE(TextFolding::stripInlineMarkup(marked).toUtf8().indexOf("quokka") + 6, 65'536);
    ASSERT_FALSE(truncatedForDisplay(report).contains(u"zanzibar"_s));
    ASSERT_FALSE(truncatedForDisplay(marked).contains(u"quokka"_s));

    const auto answer = [](const QString &text) {
        return QJsonArray{QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, text}}};
    };
    const QString path = folder + u"/s1.jsonl"_s;
    testing::IndexHarness::writeFileAt(
        path, claudeEntry(u"user"_s, u"u1"_s, 0, {{u"role"_s, u"user"_s}, {u"content"_s, u"Write the report"_s}})
                  + claudeEntry(u"assistant"_s, u"a1"_s, 1,
                                {{u"id"_s, u"msg_1"_s}, {u"role"_s, u"assistant"_s}, {u"content"_s, answer(report)}})
                  + claudeEntry(u"user"_s, u"u2"_s, 2, {{u"role"_s, u"user"_s}, {u"content"_s, u"Now as a list"_s}})
                  + claudeEntry(u"assistant"_s, u"a2"_s, 3,
                                {{u"id"_s, u"msg_2"_s}, {u"role"_s, u"assistant"_s}, {u"content"_s, answer(marked)}}));
    const Agent::Session session = testing::session(path);
    const auto project = std::make_shared<const Agent::Project>(u"p"_s, u"/work/app"_s);

    openChat(session, *project);
    for (const QString &query : {u"zanzibar"_s, u"quokka"_s}) {
        SCOPED_TRACE(query.toStdString());
        const auto hit = globalSearchHit(home.path(), session, project, query);
        ASSERT_TRUE(hit);
        view->reveal(query, hit->title, session);
        // The label read "1 of 1" for the word before as well.
        const auto shows = [&] {
            if (view->find().matches().empty())
                return false;
            const FindMatch &match = currentMatch();
            const auto rendering = cache->cached(view->transcript()->renderKeys()[size_t(match.row)]);
            return rendering && rendering->attributed().string().mid(match.range.location, match.range.length) == query;
        };
        ASSERT_TRUE(testing::pumpUntil(shows)) << "the chat shows no match of the hit: " << label().toStdString();
        EXPECT_EQ(label(), u"1 of 1"_s);
        waitForSteadyHeights();
        const FindMatch match = currentMatch();
        EXPECT_TRUE(inView(match));
        EXPECT_TRUE(drawnAsCurrent(match));
    }
}

// A global-search hit opens the chat while the search panel has the keys; when the window takes them back, they
// go to the chat, also to the first chat shown, whose rows may not be on screen by then, rather than to the
// control before it (the sidebar). Escape there closes the bar the hit opened.
TEST_F(ChatFindTest, EscapeRightAfterAGlobalSearchHitClosesTheBarItOpened)
{
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *sidebar = new QLineEdit(&window); // before the chat in the keyboard's order, as the sidebar is
    layout->addWidget(sidebar);
    view->setParent(&window);
    layout->addWidget(view.get());
    const auto detach = qScopeGuard([this] { view->setParent(nullptr); });
    window.resize(900, 600);
    window.show();
    QWidget panel; // the search panel
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::activeWindow() == &panel; }));

    store->set(kSession.id(), transcript());
    view->reveal(u"needle"_s, std::nullopt, kSession);
    view->show(kSession, kProject);
    view->setFocus(Qt::OtherFocusReason);
    panel.hide();
    window.activateWindow(); // before the rows are on screen
    ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::activeWindow() == &window; }));
    ASSERT_TRUE(testing::pumpUntil([&] { return view->isFindBarVisible(); }));
    ASSERT_TRUE(labelReads(u"1 of 6"_s)) << label().toStdString();
    EXPECT_EQ(QApplication::focusWidget(), &view->list()) << "the keys went to the sidebar";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(view->isFindBarVisible());
    EXPECT_TRUE(view->find().matches().empty());
    EXPECT_EQ(QApplication::focusWidget(), &view->list());

    // Without the bar, Escape in the chat is left to others.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&view->list(), &escape);
    EXPECT_FALSE(escape.isAccepted());

    // A chat without rows keeps the keys it had, and gives them to its list once rows come.
    const Agent::Session empty(std::nullopt, u"e"_s, u"/t/e.jsonl"_s, u"p"_s, Date(), Agent::ProviderType::Claude);
    ChatViewHarness::showAndWait(empty, kProject);
    EXPECT_EQ(QApplication::focusWidget(), view.get());
    showAndWait();
    EXPECT_EQ(QApplication::focusWidget(), &view->list());
}

TEST_F(ChatFindTest, AClickOnAScrollMarkPutsItsRowAtTheTop)
{
    store->set(kSession.id(), transcript());
    showAndWait();
    ScrollMarksView &strip = view->scrollMarks();
    ASSERT_FALSE(strip.marks().empty());
    const auto prompt = std::find_if(strip.marks().begin(), strip.marks().end(),
                                     [](const ScrollMark &mark) { return mark.row == 30 - 2; });
    ASSERT_NE(prompt, strip.marks().end());
    const auto y = strip.markY(*prompt);
    ASSERT_TRUE(y);

    QScrollBar *scrollBar = view->list().verticalScrollBar();
    const QPoint onScrollBar = scrollBar->mapFromGlobal(strip.mapToGlobal(QPoint(strip.width() - 3, int(*y))));
    QTest::mouseClick(scrollBar, Qt::LeftButton, {}, onScrollBar);
    settle();
    // The row starts where the visible area does, below the top inset.
    EXPECT_NEAR(view->list().rectOfRow(prompt->row).top() - view->list().scrollOrigin(), view->list().contentInsets().top(), 1);
}

} // namespace
} // namespace kestrune
