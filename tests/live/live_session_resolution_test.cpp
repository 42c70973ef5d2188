/*
 * Checks how a live session is matched to a transcript: first among the projects already loaded,
 * then, for Claude, as a file under the configuration folder. The second test changes one Live
 * value step by step, so each expectation relies on the files and fields set before it.
 */
#include "live/live_session_resolution.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrune;

namespace {

TEST(LiveSessionResolution, FoldsEveryCharacterButAsciiLettersAndDigits)
{
    EXPECT_EQ(foldedWorkingFolder(QStringLiteral("/work/my app.2026")), QStringLiteral("-work-my-app-2026"));
    EXPECT_EQ(foldedWorkingFolder(QStringLiteral("/a/b_c.d é")), QStringLiteral("-a-b-c-d--"));
    // The e and its combining accent are one character in two code points. Folding them one by one
    // would keep the e and give "-a-e-".
    EXPECT_EQ(foldedWorkingFolder(QStringLiteral("/a/e\u0301")), QStringLiteral("-a--")) << "one dash per character";
}

TEST(LiveSessionResolution, LoadedSessionsFirstThenAClaudeTranscriptOnDisk)
{
    QTemporaryDir config;
    SessionActivity::Live live;
    live.provider = Agent::ProviderType::Claude;
    live.sessionId = QStringLiteral("s1");
    live.cwd = QStringLiteral("/work/my app");
    live.claudeConfigDir = config.path();

    // Both sessions have the same id and provider as the live one, so the order of the projects
    // has to decide, not the later date of the second.
    const Agent::Session first(std::nullopt, QStringLiteral("s1"), QStringLiteral("/a/s1.jsonl"), QStringLiteral("a"),
                               Date(1), Agent::ProviderType::Claude);
    const Agent::Session second(std::nullopt, QStringLiteral("s1"), QStringLiteral("/b/s1.jsonl"), QStringLiteral("b"),
                                Date(2), Agent::ProviderType::Claude);
    const std::vector<Agent::Project> projects{Agent::Project(QStringLiteral("a"), QStringLiteral("/a"), nullptr, {first}),
                                               Agent::Project(QStringLiteral("b"), QStringLiteral("/b"), nullptr, {second})};
    auto found = resolveLiveSession(live, projects);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->second.path, QStringLiteral("/a")) << "the first in list order wins";

    EXPECT_FALSE(resolveLiveSession(live, {})) << "no transcript on disk";
    ASSERT_TRUE(QDir(config.path()).mkpath(QStringLiteral("projects/-work-my-app")));
    QFile file(config.filePath(QStringLiteral("projects/-work-my-app/s1.jsonl")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file stays empty: that it exists is enough for a match.
    file.close();
    found = resolveLiveSession(live, {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->second.id, QStringLiteral("-work-my-app"));
    // The path comes from the live cwd, because the folded name cannot be turned back: a dash may
    // have been a slash, a space or a dot.
    EXPECT_EQ(found->second.path, QStringLiteral("/work/my app"));
    EXPECT_EQ(found->first.filePath(), file.fileName());

    live.sessionId = QStringLiteral("../s1");
    EXPECT_FALSE(resolveLiveSession(live, {})) << "an id never walks out of the project folder";
    live.provider = Agent::ProviderType::Openai;
    // Back to the id that was found above, so the provider is the one difference.
    live.sessionId = QStringLiteral("s1");
    EXPECT_FALSE(resolveLiveSession(live, {})) << "only Claude Code transcripts are looked up on disk";
}

} // namespace
