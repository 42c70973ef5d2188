/*
 * Checks how Gemini chat files become projects, sessions, messages and token counts. The provider
 * tests lay out a .gemini/tmp tree in a scratch home, then let GeminiProjectProvider find the
 * folders, name them and merge those of one project, before sessions and messages are read from
 * the chats. The GeminiChat tests skip the folders and pass JSON bytes straight to the parser.
 * Files have to be written before allProjects() runs, as the projects are built from what is on
 * disk.
 */
#include "providers/gemini/gemini_project_provider.h"

#include "model/text_helpers.h"
#include "providers/gemini/gemini_chat.h"
#include "../scratch_home.h"

#include <gtest/gtest.h>

#include <limits>

#include <map>

namespace kestrune {
namespace {

using testing::ScratchHome;

// Both arguments are pasted in as raw JSON. The messages are objects joined by commas, without the
// list's brackets; extra is either empty or whole members ending in a comma, such as
// "lastUpdated":"…", because "messages" follows it directly.
QByteArray chat(const QByteArray &messages, const QByteArray &extra = {})
{
    return R"({"sessionId":"s-1","projectHash":"h",)" + extra + R"("messages":[)" + messages + "]}";
}

// Project id → its chat files' names.
std::map<QString, std::vector<QString>> listing(const QString &home)
{
    std::map<QString, std::vector<QString>> result;
    for (const Agent::Project &project : GeminiProjectProvider(home).allProjects()) {
        // A Gemini project's id is its path or, where no path is known, its label.
        EXPECT_EQ(project.path, project.id);
        // Checked before the files are added, since the map would otherwise silently join two
        // projects of one id. A project without files adds no key and so does not appear in the
        // result.
        EXPECT_EQ(result.count(project.id), 0u) << "two projects with the id " << project.id.toStdString();
        const auto *reader = project.readerAs<GeminiProject>();
        EXPECT_TRUE(reader);
        // EXPECT_TRUE only records the failure and goes on, so the null reader has to be skipped
        // here.
        if (!reader)
            continue;
        // A name without a slash gives -1 + 1 = 0 and is kept whole.
        for (const QString &file : reader->chatFiles())
            result[project.id].push_back(file.mid(file.lastIndexOf(u'/') + 1));
    }
    return result;
}

TEST(GeminiProjectProvider, NamesProjectsByHashRecordedRootOrLabel)
{
    ScratchHome home;
    // Nothing under .gemini records /srv/demo/app. This folder name, with dashes for slashes, is
    // the only trace of the path in the home, and the hash of the first chat folder has to be
    // matched through it.
    home.makeFolder(QStringLiteral(".qwen/projects/-srv-demo-app"));
    const QString tmp = QStringLiteral(".gemini/tmp/");
    const QByteArray one = chat(R"({"type":"user","content":"hi"})");
    home.write(tmp + sha256Hex(QStringLiteral("/srv/demo/app")) + QStringLiteral("/chats/a.json"), one);
    // The home's own path is recognised by its hash without any such trace.
    home.write(tmp + sha256Hex(home.path()) + QStringLiteral("/chats/b.json"), one);
    // Two unmatched folders with the same first 8 characters share their label: one project, not two.
    home.write(tmp + QStringLiteral("0123456789abcdef/chats/c.json"), one);
    // Both names shorten to 01234567, so c.json and d.json end up under "Gemini (01234567)".
    home.write(tmp + QStringLiteral("01234567ffffffff/chats/d.json"), one);
    // The named layout keeps its project's path beside the chats.
    home.write(tmp + QStringLiteral("my-app/.project_root"), "/home/me/my-app\n");
    // The line break that ends .project_root must not become part of the project's path.
    home.write(tmp + QStringLiteral("my-app/chats/e.json"), one);
    // No chats folder, no ".json" file, a file name in capitals, a hidden folder: no chats.
    home.makeFolder(tmp + QStringLiteral("aaaaaaaaaaaa"));
    home.write(tmp + QStringLiteral("bbbbbbbbbbbb/chats/notes.txt"), one);
    home.write(tmp + QStringLiteral("cccccccccccc/chats/F.JSON"), one);
    home.write(tmp + QStringLiteral(".hidden/chats/g.json"), one);
    // A file directly in tmp belongs to no project folder.
    home.write(tmp + QStringLiteral("stray.json"), one);

    const std::map<QString, std::vector<QString>> expected{
        {QStringLiteral("/srv/demo/app"), {QStringLiteral("a.json")}},
        {home.path(), {QStringLiteral("b.json")}},
        {QStringLiteral("Gemini (01234567)"), {QStringLiteral("c.json"), QStringLiteral("d.json")}},
        {QStringLiteral("/home/me/my-app"), {QStringLiteral("e.json")}},
    };
    // The map makes the order of projects irrelevant, but the order of files inside a project
    // counts.
    EXPECT_EQ(listing(home.path()), expected);
    EXPECT_TRUE(listing(home.filePath(QStringLiteral("missing"))).empty());
}

TEST(GeminiProjectProvider, AFolderMovedToItsNamedLayoutListsEachChatOnce)
{
    ScratchHome home;
    // This is the hash of the path with its capitals. The root recorded below is in lower case and
    // hashes differently, so comparing that hash alone would leave two projects.
    const QByteArray hash = sha256Hex(QStringLiteral("C:\\Users\\me\\app")).toLatin1();
    // The same projectHash goes into the chats of both folders; id, date and prompt are what vary,
    // and the prompt serves as the title that identifies a copy.
    const auto document = [&](const QByteArray &id, const QByteArray &updated, const QByteArray &prompt) {
        return R"({"sessionId":")" + id + R"(","projectHash":")" + hash + R"(","lastUpdated":")" + updated
            + R"(","messages":[{"type":"user","content":")" + prompt + R"("}]})";
    };
    const QString old = QStringLiteral(".gemini/tmp/") + QString::fromLatin1(hash) + QStringLiteral("/chats/");
    // This file name exists in both folders. The copy here is dated 09:00 and the moved one 10:00,
    // and only the moved one may be listed.
    home.write(old + QStringLiteral("session-a.json"), document("s-1", "2025-03-14T09:00:00Z", "old copy"));
    home.write(old + QStringLiteral("session-b.json"), document("s-2", "2025-03-14T08:00:00Z", "only here"));
    // The agent wrote the root in lower case; the chat moved here went on after the move. Its helper's chat
    // carries the same session id under a file name of its own.
    home.write(QStringLiteral(".gemini/tmp/app/.project_root"), "c:\\users\\me\\app\n");
    const QString named = QStringLiteral(".gemini/tmp/app/chats/");
    home.write(named + QStringLiteral("session-a.json"), document("s-1", "2025-03-14T10:00:00Z", "went on"));
    // Copies are matched by file name, not by session id: this chat shares s-1 with session-a.json
    // and must still be listed.
    home.write(named + QStringLiteral("session-c.json"), document("s-1", "2025-03-14T09:30:00Z", "helper"));

    const auto projects = GeminiProjectProvider(home.path()).allProjects();
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0].path, QStringLiteral("c:\\users\\me\\app"));
    const auto sessions = projects[0].loadSessions();
    QStringList titles;
    for (const auto &session : sessions)
        titles << session.lastMessage().value_or(QString());
    // Newest first by lastUpdated: 10:00, 09:30, 08:00. "old copy", at 09:00, is gone.
    EXPECT_EQ(titles, (QStringList{"went on", "helper", "only here"}));
}

TEST(GeminiProject, ListsDecodableChatsWithTitleIdAndDate)
{
    ScratchHome home;
    const QString chats = QStringLiteral(".gemini/tmp/0123456789/chats/");
    // Current versions write user turns as lists of parts; the newest user message with text is the title.
    home.write(chats + QStringLiteral("parts.json"),
               chat(R"({"type":"user","content":[{"text":"first"}]},{"type":"gemini","content":"ok"},)"
                    R"({"type":"user","content":[{"text":"fix"},{"inlineData":{}},{"text":"it"}]},)"
                    R"({"type":"user","content":""},{"type":"info","content":"later"})",
                    R"("lastUpdated":"2025-03-14T09:00:00Z",)"));
    // Without a sessionId the file's base name becomes the id, and an unreadable lastUpdated falls
    // back to the file's modification time.
    home.write(chats + QStringLiteral("no-id.json"),
               R"({"lastUpdated":"not a date","messages":[{"type":"gemini","content":"only me"}]})");
    // Fixed modification times make the fallback dates, and with them the order of the sessions,
    // predictable.
    home.setModified(chats + QStringLiteral("no-id.json"), 1000);
    // An id with path parts in it is not taken over; the file's base name stands in for it.
    home.write(chats + QStringLiteral("unsafe-id.json"), R"({"sessionId":"../x","messages":[]})");
    home.setModified(chats + QStringLiteral("unsafe-id.json"), 500);
    // Not chats: a content of another type, a message without type, no messages, not JSON.
    home.write(chats + QStringLiteral("number.json"), chat(R"({"type":"user","content":5})"));
    home.write(chats + QStringLiteral("untyped.json"), chat(R"({"content":"x"})"));
    home.write(chats + QStringLiteral("empty.json"), R"({"sessionId":"s"})");
    home.write(chats + QStringLiteral("broken.json"), "{\"messages\":[");

    const auto projects = GeminiProjectProvider(home.path()).allProjects();
    ASSERT_EQ(projects.size(), 1u);
    const auto sessions = projects[0].loadSessions();
    // Of the seven files, the four that are not chats are left out without hiding the others.
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[0].id(), QStringLiteral("s-1"));
    // The text parts are joined by a line break and the inlineData part is skipped. The empty user
    // message and the info message come later but do not replace this title.
    EXPECT_EQ(sessions[0].lastMessage(), QStringLiteral("fix\nit"));
    EXPECT_EQ(sessions[0].lastModified(), Date(1741942800));
    EXPECT_EQ(sessions[0].providerType(), Agent::ProviderType::Gemini);
    EXPECT_EQ(sessions[0].projectId(), projects[0].id);
    EXPECT_EQ(sessions[1].id(), QStringLiteral("no-id"));
    EXPECT_EQ(sessions[1].lastMessage(), std::nullopt);
    EXPECT_EQ(sessions[1].lastModified(), Date(1000));
    EXPECT_EQ(sessions[2].id(), QStringLiteral("unsafe-id"));

    const auto messages = projects[0].loadMessages(sessions[0]);
    ASSERT_TRUE(messages);
    // Five entries are stored; the empty user message and the info entry are dropped.
    ASSERT_EQ(messages->size(), 3u);
    EXPECT_EQ(messages->at(0).text(), QStringLiteral("first"));
    EXPECT_EQ(messages->at(1).role, MessageRole::Assistant);
    EXPECT_EQ(messages->at(1).model, QStringLiteral("gemini"));
    EXPECT_EQ(messages->at(2).text(), QStringLiteral("fix\nit"));
    EXPECT_EQ(messages->at(2).model, std::nullopt);

    const Agent::Session gone(std::nullopt, QStringLiteral("x"), home.filePath(chats + QStringLiteral("gone.json")),
                              projects[0].id, Date(), Agent::ProviderType::Gemini);
    // A file that is missing is an error, unlike a chat that has no messages.
    EXPECT_FALSE(projects[0].loadMessages(gone));
}

TEST(GeminiChat, KeepsTheStoreIdsAndTimes)
{
    // The half second must survive. The "error" entry is no message, which leaves two.
    const auto messages = GeminiChat::messages(
        R"({"messages":[{"id":"m-1","timestamp":"2025-03-14T09:00:00.5Z","type":"user","content":"a"},)"
        R"({"type":"gemini","timestamp":"yesterday","content":"b"},{"type":"error","content":"c"}]})");
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_EQ(messages->at(0).id, QStringLiteral("m-1"));
    EXPECT_EQ(messages->at(0).timestamp, Date(1741942800.5));
    // A message stored without an id gets one made for it, in upper case and with the 36
    // characters of a hyphenated UUID.
    EXPECT_EQ(messages->at(1).id.size(), 36);
    EXPECT_EQ(messages->at(1).id, messages->at(1).id.toUpper());
    // An unreadable time costs the message its timestamp, not its place in the list.
    EXPECT_EQ(messages->at(1).timestamp, std::nullopt);

    // Content may be a string or a list of parts. A bare object fails the whole chat.
    EXPECT_FALSE(GeminiChat::messages(R"({"messages":[{"type":"user","content":{"text":"x"}}]})"));
    // A list at the top level is no chat; this variant answers with no messages instead of an
    // error.
    EXPECT_TRUE(GeminiChat::messagesOrNone("[]").empty());
}

// Gemini counts the whole prompt as input, cache reads included, and thinking apart from the output it is
// billed as; a message that only called tools spent tokens all the same.
TEST(GeminiChat, ReadsEachModelMessagesRecordedTokens)
{
    const auto records = GeminiChat::usage(
        R"({"sessionId":"s-1","messages":[{"id":"u","type":"user","content":"a"},)"
        R"({"id":"g1","timestamp":"2026-01-27T17:51:39Z","type":"gemini","content":"b","model":"gemini-2.5-flash",)"
        R"("tokens":{"input":13598,"output":561,"cached":13542,"thoughts":1301,"tool":7,"total":15460}},)"
        R"({"id":"g2","type":"gemini","content":"","toolCalls":[{"name":"read_file"}],"model":"gemini-2.5-pro",)"
        R"("tokens":{"input":5563,"output":31,"cached":0,"thoughts":27,"tool":0,"total":5621}},)"
        R"({"id":"g3","type":"gemini","content":"no counts"},)"
        R"({"id":"g4","type":"gemini","content":"odd counts","tokens":"many"}]})");
    // The user message, g3 without counts and g4 with text for counts give no record.
    ASSERT_EQ(records.size(), 2u);
    // Cached tokens are taken out of the input and tool tokens added: 13598 - 13542 + 7 = 63.
    // Subtracting keeps cache reads from being counted twice, as they have a field of their own.
    EXPECT_EQ(records[0].usage.inputTokens, 13598 - 13542 + 7);
    EXPECT_EQ(records[0].usage.cacheReadInputTokens, 13542);
    EXPECT_EQ(records[0].usage.outputTokens, 561 + 1301);
    EXPECT_EQ(records[0].usage.cacheCreationInputTokens.value_or(0), 0);
    // The session id goes in front of the message id.
    EXPECT_EQ(records[0].usage.messageId, QStringLiteral("s-1/g1"));
    EXPECT_EQ(records[0].model, QStringLiteral("gemini-2.5-flash"));
    EXPECT_EQ(records[0].timestamp, Date(1769536299));
    EXPECT_EQ(records[1].usage.inputTokens, 5563);
    // 31 output and 27 thinking tokens.
    EXPECT_EQ(records[1].usage.outputTokens, 58);
    EXPECT_EQ(records[1].model, QStringLiteral("gemini-2.5-pro"));

    // The chat names the model that answered, as recorded.
    const auto messages = GeminiChat::messages(
        R"({"messages":[{"type":"gemini","content":"b","model":"gemini-2.5-flash"},{"type":"gemini","content":"c"}]})");
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_EQ(messages->at(0).model, QStringLiteral("gemini-2.5-flash"));
    // Without a recorded model, the message falls back to the general name "gemini".
    EXPECT_EQ(messages->at(1).model, QStringLiteral("gemini"));

    EXPECT_TRUE(GeminiChat::usage("[]").empty());
    // Counts at the limits of 64 bits must not wrap: an input below zero becomes 0, and the
    // largest output plus 9 stays at the largest value.
    const auto hostile = GeminiChat::usage(
        R"({"messages":[{"type":"gemini","tokens":{"input":-5,"cached":9223372036854775807,"output":9223372036854775807,"thoughts":9}}]})");
    ASSERT_EQ(hostile.size(), 1u);
    EXPECT_EQ(hostile[0].usage.inputTokens, 0);
    EXPECT_EQ(hostile[0].usage.outputTokens, std::numeric_limits<qint64>::max());
    // Neither the chat nor the message has an id here, so there is nothing to build one from.
    EXPECT_EQ(hostile[0].usage.messageId, std::nullopt);
}

} // namespace
} // namespace kestrune
