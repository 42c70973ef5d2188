/*
 * Checks how Goose's JSON Lines files become projects, sessions and messages. GooseProjectProvider
 * gathers files from two folders and groups them by the working folder named in a file's first
 * line. GooseSession then turns the remaining lines, or all of them where the first is not
 * metadata, into messages. The session tests pass bytes straight to it, built with the same
 * message() helper.
 */
#include "providers/goose/goose_project_provider.h"

#include "providers/goose/goose_session.h"
#include "../scratch_home.h"
#include "providers/session_files.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrune {
namespace {

using testing::ScratchHome;

// Both folders are relative to the home and end in a slash, so a file name can be appended
// directly. The grouping test fills both in one home and expects both to be read, whatever the
// platform.
const QString kLinux = QStringLiteral(".local/share/goose/sessions/");
const QString kMac = QStringLiteral("Library/Application Support/Block/goose/sessions/");

// Content is pasted in as raw JSON, so a plain string needs its own quotes. Extra members have to
// begin with a comma. The line break at the end lets results be joined into a file.
QByteArray message(const char *role, const QByteArray &content, const QByteArray &extra = {})
{
    return R"({"role":")" + QByteArray(role) + R"(","content":)" + content + extra + "}\n";
}

TEST(GooseProjectProvider, GroupsBothFoldersByWorkingFolder)
{
    ScratchHome home;
    home.write(kLinux + QStringLiteral("a.jsonl"), R"({"working_dir":"/w/app","description":"A"})" "\n");
    home.write(kMac + QStringLiteral("b.jsonl"), R"({"working_dir":"/w/app"})" "\n");
    // An empty working folder is a value and becomes the project's id; the null in d.jsonl counts
    // as none.
    home.write(kLinux + QStringLiteral("c.jsonl"), R"({"working_dir":""})" "\n");
    // No usable metadata: the project "Goose".
    home.write(kLinux + QStringLiteral("d.jsonl"), R"({"description":"no folder","working_dir":null})" "\n");
    // The first line is valid JSON, but with over 17000 bytes it is too long to be used as
    // metadata.
    home.write(kLinux + QStringLiteral("e.jsonl"), "{\"working_dir\":\"/w/" + QByteArray(17000, 'x') + "\"}\n");
    home.write(kLinux + QStringLiteral("f.jsonl"), "not json\n");
    // An empty file still counts as a session file, while i.JSONL is ignored for its capitals.
    home.write(kLinux + QStringLiteral("g.jsonl"), {});
    home.write(kMac + QStringLiteral("h.jsonl"), message("user", R"([{"type":"text","text":"hi"}])"));
    home.write(kLinux + QStringLiteral("i.JSONL"), {});

    std::map<QString, std::vector<QString>> found;
    for (const Agent::Project &project : GooseProjectProvider(home.path()).allProjects()) {
        // A repeated id would mean that one working folder was split into two projects, which the
        // map alone would hide.
        EXPECT_EQ(found.count(project.id), 0u);
        for (const QString &file : project.readerAs<FileSessionsProject>()->filePaths())
            found[project.id].push_back(SessionFiles::lastComponent(file));
    }
    const std::map<QString, std::vector<QString>> expected{
        {QStringLiteral("/w/app"), {QStringLiteral("a.jsonl"), QStringLiteral("b.jsonl")}},
        {QString(), {QStringLiteral("c.jsonl")}},
        {QStringLiteral("Goose"),
         {QStringLiteral("d.jsonl"), QStringLiteral("e.jsonl"), QStringLiteral("f.jsonl"), QStringLiteral("g.jsonl"),
          QStringLiteral("h.jsonl")}},
    };
    // Files are compared in order, so a.jsonl from one folder must come before b.jsonl from the
    // other.
    EXPECT_EQ(found, expected);

    for (const Agent::Project &project : GooseProjectProvider(home.path()).allProjects()) {
        // The project is picked by id, so the test does not depend on the order of projects. That
        // it exists is already covered by the comparison above.
        if (project.id != u"/w/app")
            continue;
        const auto sessions = project.loadSessions();
        ASSERT_EQ(sessions.size(), 2u);
        for (const auto &session : sessions) {
            // The session id is the file name without its extension, and the description is the
            // title. b.jsonl has no description, so no title.
            EXPECT_EQ(session.lastMessage(), session.id() == u"a" ? std::optional(QStringLiteral("A")) : std::nullopt);
            EXPECT_EQ(session.providerType(), Agent::ProviderType::Goose);
        }
    }
}

TEST(GooseSession, SkipsTheFirstLineOnlyWhenItIsMetadata)
{
    const QByteArray hi = message("user", R"([{"type":"text","text":"hi"}])");
    // Only this line has a creation time, so the checks at the end cover messages with and without
    // one.
    const QByteArray done = message("assistant", R"([{"type":"text","text":"done"}])", R"(,"created":12.5)");
    struct Case {
        const char *name;
        QByteArray bytes;
        QStringList texts;
    };
    // Dropping the first line unconditionally would lose "hi" in the second and third cases.
    const Case cases[] = {
        {"metadata first", R"({"working_dir":"/w","description":"d"})" "\n" + hi + done, {"hi", "done"}},
        {"no metadata line", hi + done, {"hi", "done"}},
        {"a single message", hi, {"hi"}},
        {"only metadata", R"({"working_dir":"/w"})" "\n", {}},
        {"empty", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList texts;
        for (const auto &made : GooseSession::messages(c.bytes))
            texts << made.text();
        EXPECT_EQ(texts, c.texts);
    }
    const auto messages = GooseSession::messages(hi + done);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].model, std::nullopt);
    EXPECT_EQ(messages[0].timestamp, std::nullopt);
    EXPECT_EQ(messages[1].model, QStringLiteral("goose"));
    EXPECT_EQ(messages[1].timestamp, Date(12.5));
}

TEST(GooseSession, ConvertsOneLine)
{
    struct Case {
        const char *name;
        QByteArray line;
        std::optional<QString> text;
    };
    // Text blocks are joined by a line break and other blocks skipped. A single space counts as
    // text here and is not trimmed. A line with another role, or with no usable text, gives no
    // message.
    const Case cases[] = {
        {"two text blocks", message("user", R"([{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}])"),
         QStringLiteral("a\nb")},
        {"white space is text", message("user", R"([{"type":"text","text":" "}])"), QStringLiteral(" ")},
        {"system role", message("system", R"([{"type":"text","text":"a"}])"), std::nullopt},
        {"no role", R"({"content":[{"type":"text","text":"a"}]})", std::nullopt},
        {"no text blocks", message("user", R"([{"type":"toolRequest","text":"a"}])"), std::nullopt},
        {"text block without text", message("user", R"([{"type":"text"}])"), std::nullopt},
        {"text of another type", message("user", R"([{"type":"text","text":1}])"), std::nullopt},
        {"content not a list", message("user", R"("a")"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The helper ends its line with a line break, which is taken off to pass the bare JSON
        // object.
        const auto made = GooseSession::message(c.line.trimmed());
        // Stopping here on a mismatch guarantees that c.text holds a value when it is read below.
        ASSERT_EQ(made.has_value(), c.text.has_value());
        if (made) {
            EXPECT_EQ(made->text(), *c.text);
        }
    }
}

} // namespace
} // namespace kestrune
