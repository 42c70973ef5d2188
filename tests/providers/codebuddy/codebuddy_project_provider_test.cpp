/*
 * Checks how CodeBuddy session files are found, grouped into projects, previewed and converted
 * into messages. The provider tests build a .codebuddy/projects tree in a scratch home and read it
 * back through `CodeBuddyProjectProvider`; the last test skips the disk and hands single lines to
 * `CodeBuddyChat::message`. Both kinds use `line` for their JSON, so the preview rules and the
 * message rules are tried on the same format, though they treat some lines differently.
 */
#include "providers/codebuddy/codebuddy_project_provider.h"

#include "providers/codebuddy/codebuddy_chat.h"
#include "../scratch_home.h"
#include "providers/session_files.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrune {
namespace {

using testing::ScratchHome;

// Both content and extra are pasted in as raw JSON. Content must be a complete value, with its own
// quotes if it is a string, and extra must begin with a comma.
QByteArray line(const char *role, const QByteArray &content, const QByteArray &extra = {})
{
    return R"({"type":"message","role":")" + QByteArray(role) + R"(","content":)" + content + extra + "}\n";
}

// Maps each project id to its file names in the order the project gives them, so comparing two
// listings also compares that order. A project without files gets no entry.
std::map<QString, std::vector<QString>> listing(const QString &home)
{
    std::map<QString, std::vector<QString>> result;
    for (const Agent::Project &project : CodeBuddyProjectProvider(home).allProjects()) {
        EXPECT_EQ(result.count(project.id), 0u) << "two projects with the id " << project.id.toStdString();
        for (const QString &file : project.readerAs<FileSessionsProject>()->filePaths())
            result[project.id].push_back(SessionFiles::lastComponent(file));
    }
    return result;
}

TEST(CodeBuddyProjectProvider, FindsSessionFilesAndTheirWorkingFolder)
{
    ScratchHome home;
    const QString root = QStringLiteral(".codebuddy/projects/");
    QByteArray relativeFirst;
    for (int index = 0; index < 19; ++index)
        relativeFirst += R"({"type":"x","cwd":"relative"})" "\n";
    // Line 20 is the last one looked at; a folder named on line 21 is not seen.
    home.write(root + QStringLiteral("-x-one/a.jsonl"), relativeFirst + R"({"cwd":"/work/app"})" "\n");
    home.write(root + QStringLiteral("-x-two/b.jsonl"), R"({"cwd":"/work/app"})" "\n");
    home.write(root + QStringLiteral("-x-three/c.jsonl"),
               relativeFirst + R"({"type":"x"})" "\n" R"({"cwd":"/work/late"})" "\n");
    home.write(root + QStringLiteral("-x-three/d.jsonl"), R"({"cwd":"/work/other"})" "\n");
    // Not sessions: capitals, hidden, a link, a file beside the project folders, a linked folder.
    home.write(root + QStringLiteral("-x-two/e.JSONL"), "{}\n");
    home.write(root + QStringLiteral("-x-two/.f.jsonl"), "{}\n");
    home.link(home.filePath(root + QStringLiteral("-x-two/b.jsonl")), root + QStringLiteral("-x-two/g.jsonl"));
    home.write(root + QStringLiteral("h.jsonl"), "{}\n");
    home.link(home.filePath(root + QStringLiteral("-x-two")), root + QStringLiteral("-x-linked"));

    const std::map<QString, std::vector<QString>> expected{
        // Two folders that name the same working folder make one project.
        {QStringLiteral("/work/app"), {QStringLiteral("a.jsonl"), QStringLiteral("b.jsonl")}},
        {QStringLiteral("/x/three"), {QStringLiteral("c.jsonl"), QStringLiteral("d.jsonl")}},
    };
    // d.jsonl does name a folder, yet its project is /x/three: the id comes from the folder name
    // -x-three, with dashes read as slashes. Had the links been followed, b.jsonl would be listed
    // more than once under /work/app.
    EXPECT_EQ(listing(home.path()), expected);
}

TEST(CodeBuddyProject, PreviewIsTheNewestUserTextThatIsNoCommand)
{
    ScratchHome home;
    const QString folder = QStringLiteral(".codebuddy/projects/-p/");
    home.write(folder + QStringLiteral("s1.jsonl"),
               line("user", R"([{"type":"input_text","text":"older"}])")
                   + line("user", R"([{"type":"input_text","text":"marked"}])", R"(,"providerData":{"skipRun":true})")
                   + line("user", R"([{"type":"text","text":"/compact"}])")
                   + line("assistant", R"([{"type":"output_text","text":"Done."}])"));
    // Set after the write, which would itself change the time. These two times decide the session
    // order checked below.
    home.setModified(folder + QStringLiteral("s1.jsonl"), 2000);
    home.write(folder + QStringLiteral("s2.jsonl"), line("assistant", R"([{"type":"output_text","text":"x"}])"));
    home.setModified(folder + QStringLiteral("s2.jsonl"), 1000);

    const auto projects = CodeBuddyProjectProvider(home.path()).allProjects();
    ASSERT_EQ(projects.size(), 1u);
    const auto sessions = projects[0].loadSessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].id(), QStringLiteral("s1"));
    // Going back from the end, the reply is not the user's and /compact is a command, so the
    // preview is the text before them. The skipRun mark does not rule it out here, though it does
    // for the messages.
    EXPECT_EQ(sessions[0].lastMessage(), QStringLiteral("marked"));
    EXPECT_EQ(sessions[0].lastModified(), Date(2000));
    EXPECT_EQ(sessions[0].providerType(), Agent::ProviderType::Codebuddy);
    // A session in which the user wrote nothing is still listed, just without a preview.
    EXPECT_EQ(sessions[1].lastMessage(), std::nullopt);

    const auto messages = projects[0].loadMessages(sessions[0]);
    ASSERT_TRUE(messages);
    // What remains is older, /compact and the reply, so a command is kept as a message even though
    // it is no preview.
    ASSERT_EQ(messages->size(), 3u); // the skipped run is not shown
    EXPECT_EQ(messages->at(0).text(), QStringLiteral("older"));
    EXPECT_EQ(messages->at(2).model, QStringLiteral("codebuddy"));
}

TEST(CodeBuddyChat, ConvertsOneLine)
{
    // An empty text means that the line must give no message at all. An empty timestamp means a
    // message without a time, as when the field is missing or is neither a number nor text.
    struct Case {
        const char *name;
        QByteArray line;
        std::optional<QString> text;
        std::optional<Date> timestamp = {};
    };
    const QByteArray hello = R"([{"type":"input_text","text":"hello"}])";
    // Numbers are milliseconds while Date counts seconds, so 1500 becomes 1.5. A tag is looked for
    // at the very start of a block, before trimming: one leading space keeps the block, and the
    // space is then trimmed off. Blocks are judged one by one, so an echo does not take the text
    // beside it along.
    const Case cases[] = {
        {"milliseconds", line("user", hello, R"(,"timestamp":1500)"), QStringLiteral("hello"), Date(1.5)},
        {"ISO text", line("user", hello, R"(,"timestamp":"2025-03-14T09:00:00Z")"), QStringLiteral("hello"),
         Date(1741942800)},
        {"neither", line("user", hello, R"(,"timestamp":true)"), QStringLiteral("hello")},
        {"content as a string", line("user", R"("hello")"), std::nullopt},
        {"id as a number", line("user", hello, R"(,"id":5)"), std::nullopt},
        {"other role", line("system", hello), std::nullopt},
        {"other type", R"({"type":"reasoning","role":"user","content":[{"type":"text","text":"x"}]})", std::nullopt},
        {"reminder", line("user", R"([{"type":"text","text":"<system-reminder>x</system-reminder>"}])"), std::nullopt},
        {"command echo", line("user", R"([{"type":"text","text":"<command-name>/x</command-name>"}])"), std::nullopt},
        {"echo beside text",
         line("user", R"([{"type":"text","text":"hi"},{"type":"text","text":"<local-command-stdout>o"}])"),
         QStringLiteral("hi")},
        {"indented tag is kept", line("user", R"([{"type":"text","text":" <command-name>"}])"),
         QStringLiteral("<command-name>")},
        {"tool blocks left out",
         line("assistant", R"([{"type":"output_text","text":"Done."},{"type":"tool_use","text":"t"}])"),
         QStringLiteral("Done.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = CodeBuddyChat::message(c.line.trimmed());
        // Has to be an assert: if just one side had a value, the code below would read an empty
        // optional.
        ASSERT_EQ(message.has_value(), c.text.has_value());
        if (!message)
            continue;
        EXPECT_EQ(message->text(), *c.text);
        EXPECT_EQ(message->timestamp, c.timestamp);
    }
    // A text id is carried over unchanged, while the numeric id in the table makes the whole line
    // give no message.
    const auto withId = CodeBuddyChat::message(line("user", hello, R"(,"id":"m-7")").trimmed());
    ASSERT_TRUE(withId);
    EXPECT_EQ(withId->id, QStringLiteral("m-7"));
}

} // namespace
} // namespace kestrune
