/*
 * Checks the find bar on its own, without a chat behind it: what it reports through its callbacks
 * and what it shows for a given match position. Keys and clicks go in through the real field and
 * buttons, and a recorder collects the calls that come out. The bar does no searching here;
 * setMatch tells it the result, which sets the label and enables or disables the arrows.
 */
#include "app/chat_find_bar.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace kestrune {
namespace {

struct Recorder {
    QStringList queries;
    int next = 0;
    int previous = 0;
    int close = 0;

    // The callbacks keep this recorder's address, so it must stay where it is while the bar can
    // still call them.
    void attach(ChatFindBar &bar)
    {
        bar.onQueryChanged = [this](const QString &text) { queries.append(text); };
        bar.onNext = [this] { ++next; };
        bar.onPrevious = [this] { ++previous; };
        bar.onClose = [this] { ++close; };
    }
};

TEST(ChatFindBar, ReportsEditsKeysAndButtons)
{
    ChatFindBar bar;
    Recorder recorded;
    recorded.attach(bar);
    bar.show();
    bar.activateWindow();
    bar.searchField()->setFocus();

    QTest::keyClicks(bar.searchField(), u"ab"_s);
    // Each typed character is reported with the whole text so far, not the character alone.
    EXPECT_EQ(recorded.queries, (QStringList{u"a"_s, u"ab"_s}));

    // Setting the text from code (a global-search hit) is no edit.
    bar.searchField()->setText(u"hit"_s);
    EXPECT_EQ(recorded.queries.size(), 2);

    QTest::keyClick(bar.searchField(), Qt::Key_Return);
    QTest::keyClick(bar.searchField(), Qt::Key_Enter);
    EXPECT_EQ(recorded.next, 2);
    // With Shift they step back.
    QTest::keyClick(bar.searchField(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(bar.searchField(), Qt::Key_Enter, Qt::ShiftModifier);
    EXPECT_EQ(recorded.next, 2);
    EXPECT_EQ(recorded.previous, 2);
    QTest::keyClick(bar.searchField(), Qt::Key_Escape);
    EXPECT_EQ(recorded.close, 1);
    EXPECT_EQ(bar.searchField()->text(), u"hit"_s); // Escape closes, it does not clear

    // The arrows work only with a known count above zero; on a disabled button the clicks below
    // would do nothing.
    bar.setMatch(1, 2);
    QTest::mouseClick(bar.previousButton(), Qt::LeftButton);
    QTest::mouseClick(bar.nextButton(), Qt::LeftButton);
    QTest::mouseClick(bar.doneButton(), Qt::LeftButton);
    // Two steps came from the keys with Shift and one from the button.
    EXPECT_EQ(recorded.previous, 3);
    EXPECT_EQ(recorded.next, 3);
    EXPECT_EQ(recorded.close, 2);

    // The field's clear button reports the empty text.
    const auto buttons = bar.searchField()->findChildren<QToolButton *>();
    // The clear button is found by type, so the field must contain exactly one tool button.
    ASSERT_EQ(buttons.size(), 1);
    QTest::mouseClick(buttons.front(), Qt::LeftButton);
    EXPECT_EQ(bar.searchField()->text(), QString());
    EXPECT_EQ(recorded.queries.last(), QString());

    // Keys without listeners are still taken.
    ChatFindBar silent;
    silent.show();
    QTest::keyClick(silent.searchField(), Qt::Key_Return);
    QTest::keyClick(silent.searchField(), Qt::Key_Escape);
}

TEST(ChatFindBar, LabelAndArrowsFollowTheCount)
{
    ChatFindBar bar;
    struct Case {
        const char *name;
        QString field;
        int index;
        int count;
        QString label;
        bool arrows;
    };
    // A count of -1 means the search is still running: the label ends in an ellipsis and the
    // arrows stay off. A count of 0 reads "0 found" beside text but nothing beside an empty field.
    const Case cases[] = {
        {"a count", u"abc"_s, 3, 12, u"3 of 12"_s, true},
        {"the count still open", u"abc"_s, 1, -1, u"1 of \u2026"_s, false},
        {"nothing found for text", u"a"_s, 0, 0, u"0 found"_s, false},
        {"an empty field", QString(), 0, 0, QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The text goes in before setMatch because the label for a count of 0 depends on it. The
        // bar is shared, so each case must also replace the label of the one before.
        bar.searchField()->setText(c.field);
        bar.setMatch(c.index, c.count);
        EXPECT_EQ(bar.matchLabel()->text(), c.label);
        EXPECT_EQ(bar.previousButton()->isEnabled(), c.arrows);
        EXPECT_EQ(bar.nextButton()->isEnabled(), c.arrows);
    }
    EXPECT_EQ(bar.doneButton()->text(), u"Done"_s);
    EXPECT_EQ(bar.searchField()->placeholderText(), u"Find in chat"_s);
}

} // namespace
} // namespace kestrune
