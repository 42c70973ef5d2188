/*
 * Builds live sessions and projects by hand, has ActiveSessionsMenu turn them into sorted, titled
 * entries, then fills one QMenu twice, with those entries and with none. Each session is matched
 * to a project by its id, and its title, order and enabled state follow from that match, its state
 * and its start.
 */
#include "app/active_sessions_menu.h"

#include "fake_panes.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

SessionActivity::Live live(Agent::ProviderType provider, const QString &id, SessionActivity::State state,
                           double since, const QString &cwd)
{
    SessionActivity::Live entry;
    entry.provider = provider;
    entry.sessionId = id;
    entry.state = state;
    entry.since = Date(since);
    entry.cwd = cwd;
    return entry;
}

TEST(ActiveSessionsMenu, EntriesSortByStateThenNewestAndNameThemselves)
{
    using State = SessionActivity::State;
    auto loaded = makePair(QStringLiteral("w1"), QStringLiteral("/s/w1.jsonl"), QStringLiteral("/srv/loaded"));
    // One character more than a title keeps of the preview: 41 go in, and 40 plus an ellipsis are
    // expected below.
    loaded.second.sessions = {Agent::Session(QString(41, u'x'), QStringLiteral("w1"), QStringLiteral("/s/w1.jsonl"),
                                             QStringLiteral("p"), Date(1), Agent::ProviderType::Claude)};
    auto tagged = makePair(QStringLiteral("w2"), QStringLiteral("/s/w2.jsonl"), QStringLiteral("/srv/tagged"));
    tagged.second.sessions = {Agent::Session(QStringLiteral("<command-name>x"), QStringLiteral("w2"),
                                             QStringLiteral("/s/w2.jsonl"), QStringLiteral("p"), Date(1),
                                             Agent::ProviderType::Claude)};
    const std::vector<Agent::Project> projects{loaded.second, tagged.second};

    QHash<QString, SessionActivity::Live> byKey;
    // A QHash has no dependable order, so the order expected below has to come from the sorting in
    // entries().
    const auto add = [&byKey](SessionActivity::Live entry) {
        byKey.insert(SessionActivity::key(entry.provider, entry.sessionId), entry);
    };
    // With no working folder here, the "loaded" in the title can come only from the project that
    // holds session w1.
    add(live(Agent::ProviderType::Claude, QStringLiteral("w1"), State::Working, 10, QString()));
    add(live(Agent::ProviderType::Claude, QStringLiteral("w2"), State::Working, 20, QStringLiteral("/srv/tagged")));
    // State outranks start: this session has the earliest start (5) yet comes first, while the
    // waiting one with the latest (30) comes last.
    add(live(Agent::ProviderType::Claude, QStringLiteral("gone"), State::AwaitingApproval, 5, QString()));
    add(live(Agent::ProviderType::Claude, QStringLiteral("idle"), State::Waiting, 30, QStringLiteral("/srv/idle")));

    const auto entries = ActiveSessionsMenu::entries(byKey, projects);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].title, QStringLiteral("Claude Code · Waiting for approval"))
        << "nothing resolved and no working folder: the agent's name";
    // No project holds the session "gone", so its entry is listed but can't be chosen.
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_EQ(entries[1].title, QStringLiteral("tagged · Working")) << "later start first; tag-like preview left out";
    EXPECT_EQ(entries[2].title, QStringLiteral("loaded · Working · ") + QString(40, u'x') + QStringLiteral("…"));
    EXPECT_TRUE(entries[2].enabled);
    EXPECT_EQ(entries[2].key, QStringLiteral("claude|w1"));
    EXPECT_EQ(entries[3].title, QStringLiteral("idle · Waiting for input"));

    QMenu menu;
    ActiveSessionsMenu::fill(menu, entries, [](const QString &) {});
    ASSERT_EQ(menu.actions().size(), 5); // the header and four entries
    // The header takes index 0, so action 2 is entries[1], the session w2; the action carries the
    // session's key as its data.
    EXPECT_EQ(menu.actions()[2]->data().toString(), QStringLiteral("claude|w2"));
    // Filling the same menu again replaces what it held: five actions become a single disabled
    // placeholder.
    ActiveSessionsMenu::fill(menu, {}, [](const QString &) {});
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("No Active Sessions"));
    EXPECT_FALSE(menu.actions()[0]->isEnabled());
}

} // namespace
