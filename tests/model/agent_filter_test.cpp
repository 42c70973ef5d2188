/*
 * Exercises AgentFilter against the list of hidden provider kinds persisted in the process-wide
 * UserDefaults. The tests share that one key, so the fixture clears it around each of them.
 * Loading is checked by building a fresh filter after the key has been written, saving by reading
 * the key back through stored(). setProvider() saves and notifies on its own, while setDisabled()
 * changes only the filter until save() is called.
 */
#include "model/agent_filter.h"

#include "base/notification_center.h"
#include "base/user_defaults.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Agent::ProviderType;

class AgentFilterTest : public ::testing::Test {
protected:
    void SetUp() override { defaults().remove(UserDefaultsKeys::disabledAgentProviders); }
    void TearDown() override { defaults().remove(UserDefaultsKeys::disabledAgentProviders); }

    static UserDefaults &defaults() { return UserDefaults::standard(); }
    // Reads the key directly instead of asking a filter, so a test sees what was persisted and not
    // what a filter holds in memory. An absent key gives nullopt.
    static std::optional<QStringList> stored()
    {
        return defaults().stringList(UserDefaultsKeys::disabledAgentProviders);
    }
};

TEST_F(AgentFilterTest, ReadsTheStoredKinds)
{
    struct Case {
        const char *name;
        std::optional<QStringList> stored;
        QSet<ProviderType> disabled;
    };
    // The list {claude, codex, claude} loads as {Claude}: codex matches no kind and is dropped,
    // and the set merges the repeated claude.
    const Case cases[] = {
        {"unknown raw values dropped, duplicates collapse", QStringList({"claude", "codex", "claude"}),
         {ProviderType::Claude}},
        {"a kind without a provider", QStringList({"unknown"}), {ProviderType::Unknown}},
        {"nothing stored", std::nullopt, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            defaults().setStringList(UserDefaultsKeys::disabledAgentProviders, *c.stored);
        else
            defaults().remove(UserDefaultsKeys::disabledAgentProviders);
        // The filter is built anew for each case because the constructor is what reads the stored
        // list.
        EXPECT_EQ(AgentFilter().disabled(), c.disabled);
    }

    defaults().setString(UserDefaultsKeys::disabledAgentProviders, QStringLiteral("claude"));
    EXPECT_TRUE(AgentFilter().disabled().isEmpty()); // a text, not a list of texts
}

TEST_F(AgentFilterTest, SetProviderSavesSortedAndAlwaysNotifies)
{
    int posted = 0;
    const ObserverToken observer = NotificationCenter::shared().addObserver(
        AgentFilter::didChangeNotification, [&posted](const Notification &notification) {
            EXPECT_EQ(notification.name, QStringLiteral("kestrune.agentFilterChanged"));
            EXPECT_FALSE(notification.object.isValid());
            EXPECT_TRUE(notification.userInfo.isEmpty());
            ++posted;
        });

    AgentFilter filter;
    // The counter is read right after these calls with no event loop running, so the notification
    // has to arrive before setProvider() returns.
    filter.setProvider(ProviderType::Qwen, AgentFilter::State::Disabled);
    EXPECT_EQ(stored(), QStringList{"qwen"});
    filter.setProvider(ProviderType::Aider, AgentFilter::State::Disabled);
    // Qwen was hidden first, yet aider leads: the saved order is that of the raw values, not of
    // the calls.
    EXPECT_EQ(stored(), QStringList({"aider", "qwen"}));
    EXPECT_EQ(posted, 2);

    // Enabling a kind that was never hidden changes nothing but still saves and notifies.
    filter.setProvider(ProviderType::Cursor, AgentFilter::State::Enabled);
    EXPECT_EQ(posted, 3);
    filter.setProvider(ProviderType::Qwen, AgentFilter::State::Enabled);
    EXPECT_EQ(stored(), QStringList{"aider"});
    EXPECT_EQ(AgentFilter().disabled(), QSet<ProviderType>{ProviderType::Aider});
}

TEST_F(AgentFilterTest, WholesaleReplacementIsSavedByTheCaller)
{
    AgentFilter filter;
    const auto everyKind = Agent::providerTypesSortedByDisplayName();
    filter.setDisabled(QSet<ProviderType>(everyKind.begin(), everyKind.end()));
    // SetUp removed the key, so nullopt shows that setDisabled() wrote nothing.
    EXPECT_EQ(stored(), std::nullopt);
    filter.save();
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->size(), 22);
    EXPECT_EQ(stored()->first(), QStringLiteral("aider"));
    EXPECT_FALSE(stored()->contains(QStringLiteral("unknown")));
    EXPECT_EQ(AgentFilter().disabled().size(), 22);
}

} // namespace
} // namespace kestrune
