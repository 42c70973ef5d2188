#include "providers/registry/providers.h"

#include "model/provider_registry.h"

#include "../fixture_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {
namespace {

using Agent::ProviderType;

// What can stand in a store under a session file's name without being a file that can be read as one.
enum class Special { Fifo, DeviceLink, DanglingLink, LinkLoop, LinkToSession };

struct Listing {
    qsizetype sessions = 0;
    std::vector<std::string> unloadable; // listed sessions whose transcript does not load
};

// Every session of one kind that its provider lists, each loaded as the program would.
Listing listAndLoad(ProviderType kind, const QString &home)
{
    Listing listing;
    const auto provider = Agent::makeProvider(kind, home);
    std::vector<Agent::Project> projects;
    provider->projects([&](Agent::Project project) { projects.push_back(std::move(project)); });
    for (const Agent::Project &project : projects) {
        for (const Agent::Session &session : project.loadSessions()) {
            ++listing.sessions;
            if (!Agent::loadTranscript(session, project))
                listing.unloadable.push_back(session.filePath().toStdString());
        }
    }
    return listing;
}

// listAndLoad, failing the test rather than hanging when it waits on the FIFO at fifoPath: the bound is only
// there to end a hang, so it is far above what a listing of the fixture home takes on a loaded machine.
Listing listWithoutWaiting(ProviderType kind, const QString &home, const QString &fifoPath)
{
    auto listing = std::async(std::launch::async, [&] { return listAndLoad(kind, home); });
    if (listing.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
        ADD_FAILURE() << "the listing waits for a writer of " << fifoPath.toStdString();
        // A writer that comes and goes lets a reader blocked in opening the FIFO go on to its end.
        if (const int writer = ::open(QFile::encodeName(fifoPath).constData(), O_WRONLY | O_NONBLOCK); writer >= 0)
            ::close(writer);
    }
    return listing.get();
}

// Announces a session to a store that lists only what its index names.
void announceToKimi(const QString &home, const QString &name)
{
    QFile index(home + QStringLiteral("/.kimi-code/session_index.jsonl"));
    ASSERT_TRUE(index.open(QIODevice::Append));
    index.write(R"({"sessionId":")" + name.toUtf8() + R"(","sessionDir":")" + home.toUtf8()
                + "/.kimi-code/sessions/0a1b2c3d/" + name.toUtf8() + R"(","workDir":"/srv/kestrune-demo/my_app"})" "\n");
}

// A Grok session file is its folder's summary; the transcript beside it is read only when the session loads.
void giveGrokAHistory(const QString &home, const QString &name)
{
    const QString folder = home + QStringLiteral("/.grok/sessions/%2Fsrv%2Fkestrune-demo%2Fmy_app/");
    ASSERT_TRUE(QFile::copy(folder + QStringLiteral("5e55a0a1-0000-4000-8000-0000000000ac/chat_history.jsonl"),
                            folder + name + QStringLiteral("/chat_history.jsonl")));
}

class SessionListing : public testing::Test {
protected:
    void SetUp() override { installProviders(); }
    void TearDown() override { Agent::installProviderRegistry({}); }
};

TEST_F(SessionListing, LeavesOutWhatIsNoRegularFileUnderASessionFilesName)
{
    struct Case {
        ProviderType kind;
        const char *session; // a session file of the fixture home
        // Where a file named like a session file goes; "%1" is its name. A place without "%1" holds one
        // file only: when it is the session's own, the session is moved aside and the link leads there.
        const char *place;
        bool linkListed; // whether a link there to the session file is a session of its own
        void (*prepare)(const QString &home, const QString &name) = nullptr;
    };
    // Cline, Continue and PearAI list what their index names and no file beside it. CodeBuddy's own files are
    // never links: it leaves out every link.
    const Case cases[] = {
        {ProviderType::Claude, ".claude/projects/-srv-kestrune-demo-my-app/5e55a0a1-0000-4000-8000-00000000000b.jsonl",
         ".claude/projects/-srv-kestrune-demo-my-app/%1.jsonl", true},
        {ProviderType::Openai,
         ".codex/sessions/2025/03/14/rollout-2025-03-14T09-00-00-0195a1b2-0000-7000-8000-00000000000a.jsonl",
         ".codex/sessions/2025/03/14/rollout-2025-03-14T09-00-00-%1.jsonl", true},
        {ProviderType::Gemini, ".gemini/tmp/my_app/chats/session-2025-03-14T09-00-5e55a0a1.json",
         ".gemini/tmp/my_app/chats/session-%1.json", true},
        {ProviderType::Codebuddy, ".codebuddy/projects/srv-kestrune-demo-my-app/5e55a0a1-0000-4000-8000-0000000000a4.jsonl",
         ".codebuddy/projects/srv-kestrune-demo-my-app/%1.jsonl", false},
        {ProviderType::Goose, ".local/share/goose/sessions/20250314_090000.jsonl", ".local/share/goose/sessions/%1.jsonl",
         true},
        {ProviderType::Grok,
         ".grok/sessions/%2Fsrv%2Fkestrune-demo%2Fmy_app/5e55a0a1-0000-4000-8000-0000000000ac/summary.json",
         ".grok/sessions/%2Fsrv%2Fkestrune-demo%2Fmy_app/%1/summary.json", true, giveGrokAHistory},
        {ProviderType::Kimi,
         ".kimi-code/sessions/0a1b2c3d/5e55a0a1-0000-4000-8000-0000000000ad/agents/main/wire.jsonl",
         ".kimi-code/sessions/0a1b2c3d/%1/agents/main/wire.jsonl", true, announceToKimi},
        {ProviderType::Qwen, ".qwen/projects/-srv-kestrune-demo-my_app/chats/5e55a0a1-0000-4000-8000-0000000000b0.jsonl",
         ".qwen/projects/-srv-kestrune-demo-my_app/chats/%1.jsonl", true},
        {ProviderType::Opencode, ".local/share/opencode/opencode.db", ".local/share/opencode/opencode.db", true},
        {ProviderType::Amazonq, ".local/share/amazon-q/data.sqlite3",
         "Library/Application Support/amazon-q/data.sqlite3", true},
        {ProviderType::Crush, ".crush/crush.db", ".crush/crush.db", true},
        {ProviderType::Forge, ".forge/.forge.db", ".forge/.forge.db", true},
        {ProviderType::Cline,
         ".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/1741942800000/api_conversation_history.json",
         ".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/%1/api_conversation_history.json", false},
        {ProviderType::Kiro,
         ".config/Kiro/User/globalStorage/kiro.kiroagent/5e55a0a1b2c3d4e5/5e55a0a1-0000-4000-8000-0000000000ae.chat",
         ".config/Kiro/User/globalStorage/kiro.kiroagent/5e55a0a1b2c3d4e5/%1.chat", true},
        {ProviderType::ContinueDev, ".continue/sessions/5e55a0a1-0000-4000-8000-0000000000a5.json",
         ".continue/sessions/%1.json", false},
        {ProviderType::Pearai, ".pearai/sessions/5e55a0a1-0000-4000-8000-0000000000a6.json", ".pearai/sessions/%1.json",
         false},
        {ProviderType::Copilot,
         ".config/Code/User/workspaceStorage/0a1b2c3d4e5f60718293a4b5c6d7e8f9/chatSessions/"
         "5e55a0a1-0000-4000-8000-0000000000a7.json",
         ".config/Code/User/workspaceStorage/0a1b2c3d4e5f60718293a4b5c6d7e8f9/chatSessions/%1.json", true},
        {ProviderType::Cursor, ".config/Cursor/User/workspaceStorage/9f8e7d6c5b4a39281706f5e4d3c2b1a0/state.vscdb",
         ".config/Cursor/User/workspaceStorage/%1/state.vscdb", true},
        {ProviderType::Aider, ".aider.chat.history.md", ".aider.chat.history.md", true},
        {ProviderType::Antigravity,
         ".gemini/antigravity/brain/5e55a0a1-0000-4000-8000-0000000000a3/.system_generated/logs/transcript.jsonl",
         ".gemini/antigravity/brain/%1/.system_generated/logs/transcript.jsonl", true},
        {ProviderType::Openhands, ".openhands/conversations/5e55a0a100004000800000000000af/events/event-00000-5e55a0a1.json",
         ".openhands/conversations/%1/events/event-00000-5e55a0a1.json", true},
    };
    const std::pair<Special, const char *> specials[] = {
        {Special::Fifo, "fifo"},
        {Special::DeviceLink, "zero"},
        {Special::DanglingLink, "dangling"},
        {Special::LinkLoop, "loop"},
        {Special::LinkToSession, "link"},
    };

    QSet<ProviderType> covered;
    for (const Case &c : cases) {
        covered.insert(c.kind);
        const test::FixtureHome home;
        const QString sessionPath = home.path() + u'/' + QLatin1String(c.session);
        const Listing alone = listAndLoad(c.kind, home.path());
        ASSERT_GT(alone.sessions, 0) << rawValue(c.kind).toStdString();
        for (const auto &[special, name] : specials) {
            SCOPED_TRACE(rawValue(c.kind).toStdString() + ", " + name);
            const QString place = QString(QLatin1String(c.place)).replace(QLatin1String("%1"), QLatin1String(name));
            const QString path = home.path() + u'/' + place;
            const bool replaces = place == QLatin1String(c.session);
            const QString target = replaces ? sessionPath + QStringLiteral(".aside") : sessionPath;
            if (replaces) {
                ASSERT_TRUE(QFile::rename(sessionPath, target));
            }
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            const QByteArray file = QFile::encodeName(path);
            switch (special) {
            case Special::Fifo:
                ASSERT_EQ(::mkfifo(file.constData(), 0600), 0);
                break;
            case Special::DeviceLink:
                ASSERT_EQ(::symlink("/dev/zero", file.constData()), 0);
                break;
            case Special::DanglingLink:
                ASSERT_EQ(::symlink(QFile::encodeName(path + QStringLiteral(".gone")).constData(), file.constData()), 0);
                break;
            case Special::LinkLoop:
                ASSERT_EQ(::symlink(file.constData(), file.constData()), 0);
                break;
            case Special::LinkToSession:
                ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), file.constData()), 0);
                break;
            }
            if (c.prepare)
                c.prepare(home.path(), QLatin1String(name));

            const Listing listing = listWithoutWaiting(c.kind, home.path(), path);
            // A link beside the session lists it once more (each database of the fixture holds one session);
            // one in the session's own place lists what the session's file did.
            const bool listed = special == Special::LinkToSession && c.linkListed;
            const qsizetype added = listed ? (replaces ? alone.sessions : 1) : 0;
            EXPECT_EQ(listing.sessions, (replaces ? 0 : alone.sessions) + added);
            EXPECT_EQ(listing.unloadable, std::vector<std::string>());

            ASSERT_TRUE(QFile::remove(path));
            if (replaces) {
                ASSERT_TRUE(QFile::rename(target, sessionPath));
            }
        }
    }
    for (const ProviderType kind : Agent::allProviderTypes())
        EXPECT_EQ(covered.contains(kind), Agent::makeProvider(kind, QStringLiteral("/home/someone")) != nullptr)
            << rawValue(kind).toStdString();
}

} // namespace
} // namespace kestrune
