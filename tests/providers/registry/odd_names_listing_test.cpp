#include "providers/registry/providers.h"

#include "model/provider_registry.h"
#include "model/unreadable.h"

#include "../fixture_home.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using Agent::ProviderType;

struct Listing {
    QSet<QString> sessions; // file paths
    std::vector<Unreadable> unreadable;
};

// Every session of one kind that its provider lists, and what the listing reported unreadable.
Listing list(ProviderType kind, const QString &home)
{
    Listing listing;
    UnreadableLog log;
    {
        const UnreadableLog::Scope scope(log, kind);
        std::vector<Agent::Project> projects;
        Agent::makeProvider(kind, home)->projects([&](Agent::Project project) { projects.push_back(std::move(project)); });
        for (const Agent::Project &project : projects) {
            for (const Agent::Session &session : project.loadSessions())
                listing.sessions.insert(session.filePath());
        }
    }
    listing.unreadable = log.take();
    return listing;
}

// One report a line: kind, path and error.
std::string described(const std::vector<Unreadable> &reports)
{
    std::string lines;
    for (const Unreadable &report : reports)
        lines += (rawValue(report.kind) + u' ' + report.path + u' ' + report.error + u'\n').toStdString();
    return lines;
}

class OddNameListing : public testing::Test {
protected:
    void SetUp() override { installProviders(); }
    void TearDown() override { Agent::installProviderRegistry({}); }
};

// Linux allows any byte but "/" and NUL in a name, and one that is not UTF-8 has no text that opens it again.
// Every listing that walks a store's folders reports such an entry, naming it with the odd byte escaped,
// and lists the rest; none leaves it out without a word. Kimi, Cline, Continue and PearAI list what their
// index names (a JSON text, which cannot name such a file); the database stores and Aider read files at
// places they know.
TEST_F(OddNameListing, ReportsWhatItCannotNameAndListsTheRest)
{
    struct Case {
        ProviderType kind;
        const char *entry; // a file or folder of the fixture home that the listing walks to
    };
    const Case cases[] = {
        {ProviderType::Claude, ".claude/projects/-srv-kestrune-demo-my-app"},
        {ProviderType::Claude, ".claude/projects/-srv-kestrune-demo-my-app/5e55a0a1-0000-4000-8000-00000000000b.jsonl"},
        {ProviderType::Openai, ".codex/sessions/2025/03/14"},
        {ProviderType::Openai,
         ".codex/sessions/2025/03/15/rollout-2025-03-15T10-00-00-0195a1b2-0000-7000-8000-00000000000b.jsonl"},
        {ProviderType::Gemini, ".gemini/tmp/my_app"},
        {ProviderType::Gemini, ".gemini/tmp/my_app/chats/session-2025-03-14T09-00-5e55a0a1.json"},
        {ProviderType::Codebuddy, ".codebuddy/projects/srv-kestrune-demo-my-app"},
        {ProviderType::Codebuddy,
         ".codebuddy/projects/srv-kestrune-demo-my-app/5e55a0a1-0000-4000-8000-0000000000a4.jsonl"},
        {ProviderType::Goose, ".local/share/goose/sessions/20250314_090000.jsonl"},
        {ProviderType::Grok, ".grok/sessions/%2Fsrv%2Fkestrune-demo%2Fmy_app"},
        {ProviderType::Grok, ".grok/sessions/%2Fsrv%2Fkestrune-demo%2Fmy_app/5e55a0a1-0000-4000-8000-0000000000ac"},
        {ProviderType::Qwen, ".qwen/projects/-srv-kestrune-demo-my_app"},
        {ProviderType::Qwen, ".qwen/projects/-srv-kestrune-demo-my_app/chats/5e55a0a1-0000-4000-8000-0000000000b0.jsonl"},
        {ProviderType::Kiro, ".config/Kiro/User/globalStorage/kiro.kiroagent/5e55a0a1b2c3d4e5"},
        {ProviderType::Kiro,
         ".config/Kiro/User/globalStorage/kiro.kiroagent/5e55a0a1b2c3d4e5/5e55a0a1-0000-4000-8000-0000000000ae.chat"},
        {ProviderType::Copilot, ".config/Code/User/workspaceStorage/0a1b2c3d4e5f60718293a4b5c6d7e8f9"},
        {ProviderType::Copilot,
         ".config/Code/User/workspaceStorage/0a1b2c3d4e5f60718293a4b5c6d7e8f9/chatSessions/"
         "5e55a0a1-0000-4000-8000-0000000000a7.json"},
        {ProviderType::Cursor, ".config/Cursor/User/workspaceStorage/9f8e7d6c5b4a39281706f5e4d3c2b1a0"},
        {ProviderType::Antigravity, ".gemini/antigravity/brain/5e55a0a1-0000-4000-8000-0000000000a3"},
        {ProviderType::Openhands, ".openhands/conversations/5e55a0a100004000800000000000af"},
        {ProviderType::Openhands,
         ".openhands/conversations/5e55a0a100004000800000000000af/events/event-00000-5e55a0a1.json"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(rawValue(c.kind).toStdString() + ": " + c.entry);
        const test::FixtureHome home;
        const Listing before = list(c.kind, home.path());
        ASSERT_FALSE(before.sessions.isEmpty());

        // The odd byte goes after the name's first character: the name stays visible and keeps its extension.
        const QString entry = home.path() + u'/' + QLatin1String(c.entry);
        const qsizetype nameStart = entry.lastIndexOf(u'/') + 1;
        const QByteArray original = QFile::encodeName(entry);
        const QByteArray odd = QFile::encodeName(entry.first(nameStart + 1)) + "\xff"
                             + QFile::encodeName(entry.sliced(nameStart + 1));
        ASSERT_EQ(std::rename(original.constData(), odd.constData()), 0);
        const Listing after = list(c.kind, home.path());
        // Put back by its bytes: the temporary folder's removal walks names as text and would leave it behind.
        ASSERT_EQ(std::rename(odd.constData(), original.constData()), 0);

        const QString shown = entry.first(nameStart + 1) + QStringLiteral("\\xff") + entry.sliced(nameStart + 1);
        const Unreadable expected{c.kind, shown, QStringLiteral("Cannot read %1: its name is not valid UTF-8").arg(shown)};
        std::vector<Unreadable> reported;
        for (const Unreadable &report : after.unreadable) {
            if (std::find(before.unreadable.begin(), before.unreadable.end(), report) == before.unreadable.end())
                reported.push_back(report);
        }
        EXPECT_EQ(described(reported), described({expected}));
        // What is listed was listed before, under the same name.
        EXPECT_TRUE(before.sessions.contains(after.sessions)) << after.sessions.values().join(u' ').toStdString();
    }
}

} // namespace
} // namespace kestrune
