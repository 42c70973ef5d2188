/*
 * Checks how the folders under .grok/sessions become projects, sessions and messages. The disk
 * tests write small files into a scratch home, point a GrokProjectProvider at it and compare what
 * comes out. A session is found through its summary.json, which also gives title and date, while
 * its messages belong to the chat_history.jsonl beside it. The last two tests skip the disk and
 * hand text straight to GrokSession.
 */
#include "providers/grok/grok_project_provider.h"

#include "providers/grok/grok_session.h"
#include "../scratch_home.h"
#include "providers/session_files.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrune {
namespace {

using testing::ScratchHome;

const QString kRoot = QStringLiteral(".grok/sessions/");

TEST(GrokProjectProvider, ProjectsArePercentDecodedFoldersWithSessionFolders)
{
    ScratchHome home;
    home.write(kRoot + QStringLiteral("%2FUsers%2Fme%2Fapp/s1/summary.json"), "{}");
    home.write(kRoot + QStringLiteral("%2fUsers%2fme%2fapp/s2/summary.json"), "{}");
    // No two hex digits follow this percent sign, so the name stays as it is instead of being
    // decoded.
    home.write(kRoot + QStringLiteral("100%/s3/summary.json"), "{}");
    // Without a summary.json the folder s4 is no session, and its parent therefore gives no
    // project.
    home.write(kRoot + QStringLiteral("%2Fempty/s4/chat_history.jsonl"), {});
    home.write(kRoot + QStringLiteral("stray.json"), {});

    std::map<QString, std::vector<QString>> found;
    for (const Agent::Project &project : GrokProjectProvider(home.path()).allProjects()) {
        // Two projects with one id would blend into a single map entry below, so a repeat has to
        // be caught here.
        EXPECT_EQ(found.count(project.id), 0u);
        for (const QString &folder : project.readerAs<GrokProject>()->sessionDirs())
            found[project.id].push_back(SessionFiles::lastComponent(folder));
    }
    const std::map<QString, std::vector<QString>> expected{
        // Two spellings of one path make one project.
        {QStringLiteral("/Users/me/app"), {QStringLiteral("s1"), QStringLiteral("s2")}},
        {QStringLiteral("100%"), {QStringLiteral("s3")}},
    };
    EXPECT_EQ(found, expected);
}

TEST(GrokProject, SessionsComeFromTheirSummaries)
{
    ScratchHome home;
    const QString project = kRoot + QStringLiteral("%2Fw/");
    home.write(project + QStringLiteral("a/summary.json"),
               R"({"info":{"id":"id-a","cwd":"/x"},"session_summary":"Fix build","updated_at":"2025-03-04T05:06:07.123456Z"})");
    // With no id in info the folder name b is used. The offset is applied to the date:
    // 05:06:07+01:00 is 04:06:07 UTC, 3600 seconds before session a.
    home.write(project + QStringLiteral("b/summary.json"), R"({"info":{},"updated_at":"2025-03-04T05:06:07+01:00"})");
    // The id ".." is not accepted, so the folder name c takes its place, and a date that cannot be
    // read gives way to the file's modification time.
    home.write(project + QStringLiteral("c/summary.json"), R"({"info":{"id":".."},"updated_at":"yesterday"})");
    home.setModified(project + QStringLiteral("c/summary.json"), 100);
    // An info that is not an object drops the session, as does a file that is not JSON. Five
    // folders thus give three sessions, newest first.
    home.write(project + QStringLiteral("d/summary.json"), R"({"info":"flat"})");
    home.write(project + QStringLiteral("e/summary.json"), "not json");

    const auto projects = GrokProjectProvider(home.path()).allProjects();
    ASSERT_EQ(projects.size(), 1u);
    const auto sessions = projects[0].loadSessions();
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[0].id(), QStringLiteral("id-a"));
    EXPECT_EQ(sessions[0].lastMessage(), QStringLiteral("Fix build"));
    EXPECT_EQ(sessions[0].lastModified(), Date(1741064767.123));
    EXPECT_EQ(sessions[0].filePath(), home.filePath(project + QStringLiteral("a/chat_history.jsonl")));
    EXPECT_EQ(sessions[0].providerType(), Agent::ProviderType::Grok);
    EXPECT_EQ(sessions[1].id(), QStringLiteral("b"));
    EXPECT_EQ(sessions[1].lastModified(), Date(1741061167));
    EXPECT_EQ(sessions[2].id(), QStringLiteral("c"));
    EXPECT_EQ(sessions[2].lastModified(), Date(100));
    // The history file is missing: listed, but loading fails.
    EXPECT_FALSE(projects[0].loadMessages(sessions[0]));
}

TEST(GrokSession, CleansTheUserPrompt)
{
    struct Case {
        const char *text;
        std::optional<QString> prompt;
    };
    // The result is trimmed after the cut, and a missing closing user_query tag does no harm. Text
    // made of nothing but wrappers or blanks gives no prompt, not an empty one.
    const Case cases[] = {
        {"<user_info>os</user_info>\n<user_query>\nfix the build\n</user_query>", QStringLiteral("fix the build")},
        {"<system-reminder>r</system-reminder> <user_query>q", QStringLiteral("q")},
        {"<system-reminder>r</system-reminder>", std::nullopt},
        {"  <user_info>os</user_info>", std::nullopt},
        {"<user_query> </user_query>", std::nullopt},
        {"  plain  ", QStringLiteral("plain")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GrokSession::cleanUserText(QString::fromUtf8(c.text)), c.prompt);
    }
    // A prompt that needs no cut is the text itself, not a copy of it.
    const QString whole(1 << 16, u'x');
    EXPECT_TRUE(GrokSession::cleanUserText(whole)->isSharedWith(whole));
}

TEST(GrokSession, ConvertsHistoryLines)
{
    // Two of the eight lines survive. Content may be a string or an array of blocks, and a block
    // without a type still counts when it has text. A model_id of the wrong type costs the whole
    // line, not just the model.
    const auto messages = GrokSession::messages(
        R"({"type":"user","content":[{"type":"text","text":"<user_query>"},{"text":"go"},{"type":"x"}]})" "\n"
        R"({"type":"assistant","content":"done","model_id":"grok-4"})" "\n"
        R"({"type":"assistant","content":""})" "\n"
        R"({"type":"assistant","content":{"text":"object"}})" "\n"
        R"({"type":"assistant","content":[1,2]})" "\n"
        R"({"type":"tool","content":"t"})" "\n"
        R"({"content":"no type"})" "\n"
        R"({"type":"assistant","content":"x","model_id":5})" "\n");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].role, MessageRole::User);
    EXPECT_EQ(messages[0].text(), QStringLiteral("go"));
    EXPECT_EQ(messages[0].model, std::nullopt);
    EXPECT_EQ(messages[1].text(), QStringLiteral("done"));
    EXPECT_EQ(messages[1].model, QStringLiteral("grok-4"));
    EXPECT_EQ(messages[1].timestamp, std::nullopt);
}

} // namespace
} // namespace kestrune
