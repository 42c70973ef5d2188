/*
 * Follows a session's change from two activity tables to a notification, and from a click back to
 * the session. The static events() and request() are checked with lists of cases first: which
 * changes are worth telling, and with what text. The fixture's tests then pass tables to
 * activityChanged() and collect what the notifier gives to its callbacks. The last two start a
 * message bus with a fake notification service, so requests and clicks really cross D-Bus; they
 * need dbus-daemon, and events must be pumped while they wait. Times are passed in as values, so
 * no test has to wait for a turn to grow long.
 */
#include "live/session_notifier.h"

#include "../event_loop.h"
#include "base/user_defaults.h"
#include "platform/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using State = SessionActivity::State;
using Live = SessionActivity::Live;
using Event = SessionNotifier::Event;
using Kind = SessionNotifier::Event::Kind;

// The pid is made up: the notifier is given finished tables here, so no such process has to exist.
Live live(const char *id, State state, Date since, const char *cwd = "/work/app")
{
    return {Agent::ProviderType::Claude, QString::fromUtf8(id), 42, QString::fromUtf8(cwd), std::nullopt, state, since};
}

// Uses the same key as SessionActivity, provider and id, since that key comes back as the
// notification's identifier.
SessionActivity::Table table(std::initializer_list<Live> entries)
{
    SessionActivity::Table result;
    for (const Live &entry : entries)
        result.insert(SessionActivity::key(entry.provider, entry.sessionId), entry);
    return result;
}

TEST(SessionNotifierEvents, TellsWhatNeedsTheUser)
{
    const Date now(1000);
    struct Case {
        const char *name;
        SessionActivity::Table previous;
        SessionActivity::Table current;
        std::vector<Event> events;
    };
    // The length of a turn is the time from the earlier entry's since to now. Turns of 30 and 20
    // seconds are told and one of 10 is not, so the limit lies between 10 and 20. Time spent
    // running a command counts like work. A session that vanishes is told only if it was busy, and
    // one that keeps asking for the same thing is told once, while a change from approval to a
    // question is told again.
    const Case cases[] = {
        {"a long turn ends", table({live("s", State::Working, now.addingSeconds(-30))}),
         table({live("s", State::Waiting, now)}), {{Kind::Finished}}},
        {"a command ran long", table({live("s", State::RunningCommand, now.addingSeconds(-20))}),
         table({live("s", State::Waiting, now)}), {{Kind::Finished}}},
        {"a short turn ends", table({live("s", State::Working, now.addingSeconds(-10))}),
         table({live("s", State::Waiting, now)}), {}},
        {"approval wanted", table({live("s", State::Working, now)}), table({live("s", State::AwaitingApproval, now)}),
         {{Kind::NeedsYou, State::AwaitingApproval}}},
        {"still wanted", table({live("s", State::AwaitingApproval, now)}), table({live("s", State::AwaitingApproval, now)}),
         {}},
        {"from approval to a question", table({live("s", State::AwaitingApproval, now)}),
         table({live("s", State::AskedQuestion, now)}), {{Kind::NeedsYou, State::AskedQuestion}}},
        {"stops running a command", table({live("s", State::RunningCommand, now)}), table({}), {{Kind::Stopped}}},
        {"ends while waiting", table({live("s", State::Waiting, now)}), table({}), {}},
        {"appears asking", table({}), table({live("s", State::AskedQuestion, now)}),
         {{Kind::NeedsYou, State::AskedQuestion}}},
        {"appears working", table({}), table({live("s", State::Working, now)}), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events;
        // Each result pairs the table entry with its event. The cases hold one session at most, so
        // comparing the events is enough.
        for (const auto &[entry, event] : SessionNotifier::events(c.previous, c.current, now))
            events.push_back(event);
        EXPECT_EQ(events, c.events);
    }
}

TEST(SessionNotifierEvents, ComposesTheNotification)
{
    struct Case {
        const char *name;
        Live entry;
        Event event;
        std::optional<QString> preview;
        SessionNotifier::Request request;
    };
    // The empty folder leaves no name to show, so the title falls back to the agent's.
    Live codex = live("c", State::Waiting, Date(1), "");
    codex.provider = Agent::ProviderType::Openai;
    // The title is the last part of the folder, and a slash at its end doesn't matter: both
    // /work/app and /work/app/ give app. A preview that looks like a tag is left out. The last
    // value is about sound: true when the session needs the user or stopped, false when it merely
    // finished.
    const Case cases[] = {
        {"approval", live("s", State::AwaitingApproval, Date(1), "/work/app"), {Kind::NeedsYou, State::AwaitingApproval},
         QStringLiteral("Refactor the parser"),
         {"claude|s", "app", "Waiting for approval", QStringLiteral("Refactor the parser"), true}},
        {"finished, without a folder", codex, {Kind::Finished}, std::nullopt,
         {"openai|c", "Codex CLI", "Finished. Waiting for input", std::nullopt, false}},
        {"stopped, a tag-like preview", live("s", State::Working, Date(1), "/work/app/"), {Kind::Stopped},
         QStringLiteral("<command-name>/clear</command-name>"), {"claude|s", "app", "Stopped mid-turn", std::nullopt, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SessionNotifier::request(c.entry, c.event, c.preview), c.request);
    }
}

class SessionNotifierTest : public ::testing::Test {
protected:
    // The setting is shared by the whole process, so it is removed before and after each test; a
    // value left behind would decide the next one. Permission is given by hand, which spares the
    // tests the question to the desktop.
    void SetUp() override
    {
        UserDefaults::standard().remove(UserDefaultsKeys::notifyLiveSessions);
        // Requests end up in a list, so these tests need no desktop or bus.
        m_notifier.deliver = [this](const SessionNotifier::Request &request) { delivered.push_back(request); };
        m_notifier.open = [this](const Live &entry) { opened.push_back(entry); };
        m_notifier.handleAuthorization(true);
    }
    void TearDown() override { UserDefaults::standard().remove(UserDefaultsKeys::notifyLiveSessions); }

    SessionNotifier m_notifier;
    std::vector<SessionNotifier::Request> delivered;
    std::vector<Live> opened;
};

// There is nothing to compare the first table with, so a session that is already asking at launch
// raises no notification. The next change of the same session does.
TEST_F(SessionNotifierTest, TheFirstTableIsOnlyRecorded)
{
    m_notifier.activityChanged(table({live("s", State::AskedQuestion, Date(1))}), Date(2));
    EXPECT_TRUE(delivered.empty());
    m_notifier.activityChanged(table({live("s", State::AwaitingApproval, Date(1))}), Date(2));
    EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(SessionNotifierTest, FollowsTheSettingAndThePermission)
{
    struct Case {
        const char *name;
        std::function<void()> set;
        bool authorized;
        bool posted;
    };
    // A missing setting counts as on. So does a text, even "no", because only a stored boolean can
    // switch the notifications off.
    const Case cases[] = {
        {"absent", [] {}, true, true},
        {"switched off", [] { UserDefaults::standard().setBoolean(UserDefaultsKeys::notifyLiveSessions, false); }, true, false},
        {"switched on", [] { UserDefaults::standard().setBoolean(UserDefaultsKeys::notifyLiveSessions, true); }, true, true},
        {"a text", [] { UserDefaults::standard().setString(UserDefaultsKeys::notifyLiveSessions, QStringLiteral("no")); },
         true, true},
        {"not allowed", [] {}, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a notifier of its own, because the first table a notifier sees is only
        // recorded.
        SessionNotifier notifier;
        int count = 0;
        notifier.deliver = [&](const SessionNotifier::Request &) { ++count; };
        notifier.handleAuthorization(c.authorized);
        // Clears what the case before has stored. The cases that set nothing rely on this.
        UserDefaults::standard().remove(UserDefaultsKeys::notifyLiveSessions);
        c.set();
        // Uses up the first table, so the question in the next one is a change.
        notifier.activityChanged(table({}), Date(1));
        notifier.activityChanged(table({live("s", State::AskedQuestion, Date(1))}), Date(2));
        // A change seen while silent is not told later.
        UserDefaults::standard().remove(UserDefaultsKeys::notifyLiveSessions);
        notifier.handleAuthorization(true);
        // The table was recorded even while nothing could be told, so the same question is no
        // change now. The count stays 0 for the silent cases and 1 for the others.
        notifier.activityChanged(table({live("s", State::AskedQuestion, Date(1))}), Date(3));
        EXPECT_EQ(count, c.posted ? 1 : 0);
    }
}

TEST_F(SessionNotifierTest, LeavesOutTheSessionOnScreenWhileInFront)
{
    bool active = true;
    // Captured by reference, so the assignment further down takes effect without setting the
    // callback again.
    m_notifier.isApplicationActive = [&] { return active; };
    m_notifier.isOnScreen = [](const Live &entry) { return entry.sessionId == u"shown"; };
    m_notifier.activityChanged(table({}), Date(1));
    // Both sessions ask at the same moment, and only the one that isn't on screen is told.
    m_notifier.activityChanged(table({live("shown", State::AskedQuestion, Date(1)), live("other", State::AskedQuestion, Date(1))}),
                               Date(2));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].identifier, QStringLiteral("claude|other"));
    active = false;
    // The shown session has to change again to be told, as its first question was recorded and is
    // not made up for. The other one is missing from this table, but it was asking and not busy,
    // so its end adds nothing.
    m_notifier.activityChanged(table({live("shown", State::AwaitingApproval, Date(1))}), Date(3));
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].identifier, QStringLiteral("claude|shown"));
}

// The notifier keeps the last entry of a session it has told about. After the table is empty a
// click still finds it, in the state it had before it ended. An identifier it never told about
// opens nothing.
TEST_F(SessionNotifierTest, AClickOpensEvenASessionThatEnded)
{
    const Live ended = live("gone", State::Working, Date(1));
    m_notifier.activityChanged(table({ended}), Date(1));
    m_notifier.activityChanged(table({}), Date(2));
    m_notifier.openNotification(QStringLiteral("claude|gone"));
    m_notifier.openNotification(QStringLiteral("claude|never"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], ended);
}

// A session bus of the test's own, never the user's.
class PrivateBus {
public:
    // A constructor can't use the ASSERT macros, so a failure shows as an empty address, which the
    // tests check before anything else.
    PrivateBus()
    {
        QFile config(m_folder.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        // The daemon picks a socket name of its own in the temporary folder, so test runs side by
        // side don't collide. The policy lets every client own names, send and receive, which the
        // fake service needs to take its name.
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir="
                     + QFile::encodeName(m_folder.path())
                     + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                       "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
        // Closing writes out what is still buffered; the daemon could otherwise read an incomplete
        // configuration.
        config.close();
        // Without forking the daemon stays our child, so kill() reaches it. It prints its real
        // address, which is known only once the socket exists.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address")});
        if (m_daemon.waitForStarted(30000) && m_daemon.waitForReadyRead(30000))
            address = QString::fromUtf8(m_daemon.readLine().trimmed());
    }
    ~PrivateBus()
    {
        // Waiting makes sure that the process is gone before its QProcess and the folder are
        // destroyed.
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    QString address;

private:
    // Declared before the daemon and so destroyed after it: the socket's folder outlives the
    // process.
    QTemporaryDir m_folder;
    QProcess m_daemon;
};

// Stands in for the desktop's notification service and remembers what it was asked to show.
class FakeNotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // What the tests look at from one Notify call; the application's name, the icon and the
    // timeout are dropped.
    struct Shown {
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    std::vector<Shown> shown;
    // Because the fake claims to understand markup, the client has to escape the text it sends.
    // The expected bodies below show this.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions"), QStringLiteral("body-markup")};

public slots:
    // The slots are exported under their own names and signatures, so both must match the D-Bus
    // interface or calls won't reach them.
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString &, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        shown.push_back({replacesId, summary, body, actions, hints});
        // The entry is added first, so the first new id is 100 + 1 = 101. A replacement keeps the
        // id it was asked to replace.
        return replacesId ? replacesId : uint(100 + shown.size());
    }
    void CloseNotification(uint) {}
};

// The notification service's connection to the bus and ours, closed when the test ends.
struct BusConnections {
    // Two connections, so that calls and signals travel over the bus as they do between two
    // programs.
    explicit BusConnections(const QString &address)
        : server(QDBusConnection::connectToBus(address, QStringLiteral("notification-server"))),
          client(QDBusConnection::connectToBus(address, QStringLiteral("notification-client")))
    {
    }
    ~BusConnections()
    {
        // Qt keeps a connection under its name for the whole process. Left open, the next test
        // would be given this one, to a bus that is gone.
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-client"));
    }
    // A copy would close both connections when it is destroyed, while the first object is still
    // using them.
    BusConnections(const BusConnections &) = delete;
    BusConnections &operator=(const BusConnections &) = delete;

    QDBusConnection server;
    QDBusConnection client;
};

TEST(DesktopSessionNotifications, ShowReplaceAndOpenOverDBus)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon is needed (scripts/setup.sh installs it)";
    // Made after the bus, so it is destroyed first and the connections close while the daemon
    // still runs.
    const BusConnections connections(bus.address);
    // A copy refers to the same connection. It is needed because registering isn't a const call
    // and connections is const.
    auto server = connections.server;
    auto client = connections.client;
    ASSERT_TRUE(server.isConnected() && client.isConnected());

    DesktopNotifications desktop(client);
    // The answer comes later through the event loop; the optional keeps "no answer yet" apart from
    // "no".
    std::optional<bool> available;
    desktop.checkAvailable([&](bool answer) { available = answer; });
    ASSERT_TRUE(testing::pumpUntil([&] { return available.has_value(); }, 30000));
    EXPECT_FALSE(*available) << "no notification service on the bus yet";

    FakeNotificationServer fake;
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                      QDBusConnection::ExportAllSlots));
    // Emptied so that the wait below is for the new answer and doesn't end at once with the old
    // one.
    available.reset();
    desktop.checkAvailable([&](bool answer) { available = answer; });
    ASSERT_TRUE(testing::pumpUntil([&] { return available.has_value(); }, 30000));
    EXPECT_TRUE(*available);

    SessionNotifier notifier;
    notifier.handleAuthorization(true);
    notifier.previewText = [](const Live &) { return std::optional(QStringLiteral("Fix <b> & ship")); };
    std::vector<Live> opened;
    notifier.open = [&](const Live &entry) { opened.push_back(entry); };
    // From here on requests go out over the bus, and clicks come back to open.
    notifier.useDesktop(desktop);

    const Live working = live("s1", State::Working, Date(1));
    // The first table is only recorded; the change after it makes the first notification.
    notifier.activityChanged(table({working}), Date(2));
    notifier.activityChanged(table({live("s1", State::AwaitingApproval, Date(5))}), Date(6));
    ASSERT_TRUE(testing::pumpUntil([&] { return fake.shown.size() == 1; }, 30000));
    // 0 asks for a new notification, as there is none to replace yet.
    EXPECT_EQ(fake.shown[0].replacesId, 0u);
    EXPECT_EQ(fake.shown[0].summary, QStringLiteral("app"));
    // The preview goes on a second line, with its angle brackets and ampersand escaped.
    EXPECT_EQ(fake.shown[0].body, QStringLiteral("Waiting for approval\nFix &lt;b&gt; &amp; ship"));
    EXPECT_EQ(fake.shown[0].hints.value(QStringLiteral("sound-name")), QStringLiteral("message-new-instant"));
    EXPECT_TRUE(fake.shown[0].actions.contains(QStringLiteral("default")));

    // The same session again replaces its notification; a finished turn makes no sound.
    notifier.activityChanged(table({live("s1", State::AskedQuestion, Date(7))}), Date(8));
    ASSERT_TRUE(testing::pumpUntil([&] { return fake.shown.size() == 2; }, 30000));
    // The id the fake gave to the first notification.
    EXPECT_EQ(fake.shown[1].replacesId, 101u);
    // Going back to work tells nothing, but it sets the start of the turn. That turn lasts from 9
    // to 40, so 31 seconds, which is long enough to be told.
    notifier.activityChanged(table({live("s1", State::Working, Date(9))}), Date(9));
    notifier.activityChanged(table({live("s1", State::Waiting, Date(40))}), Date(40));
    ASSERT_TRUE(testing::pumpUntil([&] { return fake.shown.size() == 3; }, 30000));
    EXPECT_EQ(fake.shown[2].replacesId, 101u);
    EXPECT_EQ(fake.shown[2].body, QStringLiteral("Finished. Waiting for input\nFix &lt;b&gt; &amp; ship"));
    EXPECT_EQ(fake.shown[2].hints.value(QStringLiteral("suppress-sound")), true);

    // A click on it opens the session; another action or an unknown notification does nothing.
    const auto invoke = [&](uint id, const QString &action) {
        // The fake sends no signals of its own, so the click is built by hand: the notification's
        // id and the key of the chosen action.
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << action;
        // Sent from the connection that owns the service's name, as a real service would do.
        server.send(signal);
    };
    // The two that must do nothing go first. If either of them opened a session, there would be
    // more than one entry by the time the third is handled.
    invoke(999, QStringLiteral("default"));
    invoke(101, QStringLiteral("other"));
    invoke(101, QStringLiteral("default"));
    // Signals arrive in order: the last one is handled when it opens.
    ASSERT_TRUE(testing::pumpUntil([&] { return !opened.empty(); }, 30000));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].sessionId, QStringLiteral("s1"));
    // The click opens the session as it was last seen, not as it was when its notification first
    // appeared.
    EXPECT_EQ(opened[0].state, State::Waiting);
}

TEST(DesktopSessionNotifications, AServiceThatStartsLaterIsUsed)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon is needed (scripts/setup.sh installs it)";
    const BusConnections connections(bus.address);
    auto server = connections.server;
    ASSERT_TRUE(server.isConnected() && connections.client.isConnected());

    DesktopNotifications desktop(connections.client);
    SessionNotifier notifier;
    // The notifier is tied to the desktop before any service exists on the bus.
    notifier.useDesktop(desktop);
    int questions = 0;
    int answers = 0;
    // Counts the questions and the answers, and still passes the real answer on to the notifier.
    notifier.requestAuthorization = [&](std::function<void(bool)> done) {
        ++questions;
        // done is moved into the callback because the answer arrives after this function has
        // returned; a reference to it would be dangling by then.
        desktop.checkAvailable([&answers, done = std::move(done)](bool available) {
            ++answers;
            done(available);
        });
    };
    // At launch nothing answers.
    notifier.askAuthorization();
    // Waits for the answer itself, since isAuthorized() is false before and after it and couldn't
    // end the wait.
    ASSERT_TRUE(testing::pumpUntil([&] { return answers == 1; }, 30000));
    EXPECT_FALSE(notifier.isAuthorized());
    // This is the first table, so it is recorded and there is no reason to ask again.
    notifier.activityChanged(table({live("s1", State::Working, Date(1))}), Date(2));
    EXPECT_EQ(questions, 1) << "nothing to tell yet: nothing asked";

    FakeNotificationServer fake;
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                      QDBusConnection::ExportAllSlots));
    // Now there is something to tell without permission, so the notifier asks once more. The
    // request is held until the answer comes and then shown, so the change that led to the
    // question isn't lost.
    notifier.activityChanged(table({live("s1", State::AwaitingApproval, Date(5))}), Date(6));
    ASSERT_TRUE(testing::pumpUntil([&] { return fake.shown.size() == 1; }, 30000));
    EXPECT_EQ(fake.shown[0].body, QStringLiteral("Waiting for approval"));
    EXPECT_TRUE(notifier.isAuthorized());
    // One at launch and one for the approval.
    EXPECT_EQ(questions, 2);
}

} // namespace
} // namespace kestrune

#include "session_notifier_test.moc"
