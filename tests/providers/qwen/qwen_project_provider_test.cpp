/*
 * Checks how Qwen's chat files become projects, sessions, messages and token counts. The provider
 * decodes each folder name under .qwen/projects into a path and takes the .jsonl files of its
 * chats folder as sessions. QwenChat works on the lines: it converts one line to a message, picks
 * the title and reads the recorded usage. Some tests go through a scratch home, others pass bytes
 * to QwenChat directly.
 */
#include "providers/qwen/qwen_project_provider.h"

#include "providers/qwen/qwen_chat.h"
#include "../scratch_home.h"
#include "providers/session_files.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrune {
namespace {

using testing::ScratchHome;

// The parts are raw JSON, and extra has to begin with a comma because it is placed after the
// message object. The role is "model" whatever the type, so a reader that trusted the role would
// fail. The line ends in a line break, so calls can be chained into a file.
QByteArray line(const char *type, const QByteArray &parts, const QByteArray &extra = {})
{
    return R"({"type":")" + QByteArray(type) + R"(","message":{"role":"model","parts":)" + parts + "}" + extra
        + "}\n";
}

TEST(QwenProjectProvider, OneProjectPerDecodedFolderWithChats)
{
    ScratchHome home;
    const QString root = QStringLiteral(".qwen/projects/");
    // A leading dash marks an encoded path, in which the dashes stand for slashes: -srv-demo-app
    // gives /srv/demo/app. The folder scratch has no such dash and keeps its name.
    home.write(root + QStringLiteral("-srv-demo-app/chats/a.jsonl"), {});
    home.write(root + QStringLiteral("-srv-demo-app/chats/b.jsonl"), {});
    // The upper-case suffix does not count as a chat file.
    home.write(root + QStringLiteral("-srv-demo-app/chats/c.JSONL"), {});
    home.write(root + QStringLiteral("scratch/chats/d.jsonl"), {});
    // A .jsonl file outside the chats folder is not a session, and a chats folder without one
    // gives no project either.
    home.write(root + QStringLiteral("-no-chats/notes.jsonl"), {});
    home.write(root + QStringLiteral("-empty-chats/chats/notes.txt"), {});

    std::map<QString, std::vector<QString>> found;
    for (const Agent::Project &project : QwenProjectProvider(home.path()).allProjects()) {
        EXPECT_EQ(found.count(project.id), 0u) << "two projects with the id " << project.id.toStdString();
        for (const QString &file : project.readerAs<FileSessionsProject>()->filePaths())
            found[project.id].push_back(SessionFiles::lastComponent(file));
    }
    const std::map<QString, std::vector<QString>> expected{
        {QStringLiteral("/srv/demo/app"), {QStringLiteral("a.jsonl"), QStringLiteral("b.jsonl")}},
        {QStringLiteral("scratch"), {QStringLiteral("d.jsonl")}},
    };
    EXPECT_EQ(found, expected);
}

TEST(QwenProject, TitleIsTheNewestRealPromptAndLinesAreNeverMerged)
{
    ScratchHome home;
    const QString chats = QStringLiteral(".qwen/projects/-p/chats/");
    // The last user line is a slash command. It is passed over for the title, which is the prompt
    // before it with its two parts joined by a line break, but it still appears as a message.
    home.write(chats + QStringLiteral("s.jsonl"),
               line("user", R"([{"text":"real"},{"text":"prompt"}])", R"(,"timestamp":"2025-03-14T09:00:00Z")")
                   + line("assistant", R"([{"text":"one"}])", R"(,"model":"coder")")
                   + line("assistant", R"([{"text":"two"}])")
                   + R"({"type":"system","subtype":"ui_telemetry"})" "\n"
                   + line("user", R"([{"text":"/stats"}])"));
    // An empty chat is listed without a title, and its early modification time places it after the
    // other session.
    home.write(chats + QStringLiteral("empty.jsonl"), {});
    home.setModified(chats + QStringLiteral("empty.jsonl"), 10);

    const auto projects = QwenProjectProvider(home.path()).allProjects();
    ASSERT_EQ(projects.size(), 1u);
    const auto sessions = projects[0].loadSessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].id(), QStringLiteral("s"));
    EXPECT_EQ(sessions[0].lastMessage(), QStringLiteral("real\nprompt"));
    EXPECT_EQ(sessions[0].providerType(), Agent::ProviderType::Qwen);
    EXPECT_EQ(sessions[1].lastMessage(), std::nullopt);

    const auto messages = projects[0].loadMessages(sessions[0]);
    ASSERT_TRUE(messages);
    // Five lines give four messages: the system line is left out, and the two assistant lines in a
    // row stay separate.
    ASSERT_EQ(messages->size(), 4u);
    EXPECT_EQ(messages->at(0).role, MessageRole::User); // the type decides, not the message's role
    EXPECT_EQ(messages->at(0).timestamp, Date(1741942800));
    EXPECT_EQ(messages->at(1).model, QStringLiteral("coder"));
    EXPECT_EQ(messages->at(2).text(), QStringLiteral("two"));
    EXPECT_EQ(messages->at(3).text(), QStringLiteral("/stats"));

    // When the only user line is a command there is no title, and the assistant's text does not
    // take its place.
    EXPECT_EQ(QwenChat::title(line("user", R"([{"text":"/compact"}])") + line("assistant", R"([{"text":"x"}])")),
              std::nullopt);
}

TEST(QwenChat, ConvertsOneLine)
{
    struct Case {
        const char *name;
        QByteArray line;
        std::optional<QString> text;
    };
    // Only the types user and assistant give messages here. A missing or unknown type, or parts
    // without a usable text, gives none, while a bad timestamp is dropped and the message kept.
    const Case cases[] = {
        {"user model line", line("user", R"([{"text":"a"}])", R"(,"model":"m")"), QStringLiteral("a")},
        {"parts without text", line("user", R"([{"functionCall":{}}])"), std::nullopt},
        {"text of another type", line("user", R"([{"text":5}])"), std::nullopt},
        {"no type", R"({"message":{"parts":[{"text":"a"}]}})", std::nullopt},
        {"other type", line("tool_result", R"([{"text":"a"}])"), std::nullopt},
        {"bad timestamp", line("user", R"([{"text":"a"}])", R"(,"timestamp":"soon")"), QStringLiteral("a")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // line() ends with a line break, which is cut because message() is given a single line.
        const auto message = QwenChat::message(c.line.trimmed());
        // The size of the result is settled first, since the text of a case is read below without
        // another check.
        ASSERT_EQ(message.has_value(), c.text.has_value());
        if (message) {
            EXPECT_EQ(message->text(), *c.text);
            EXPECT_EQ(message->timestamp, std::nullopt);
        }
    }
    // A model on a user line is kept as well.
    EXPECT_EQ(QwenChat::message(line("user", R"([{"text":"a"}])", R"(,"model":"m")").trimmed())->model,
              QStringLiteral("m"));
}

// The assistant lines carry the Gemini API's counts; the telemetry lines repeat them and count nothing.
TEST(QwenChat, ReadsTheAssistantLinesRecordedTokens)
{
    const QByteArray ids = R"(,"sessionId":"s-1","uuid":"a-1","model":"coder-model","timestamp":"2025-12-20T08:07:55Z")";
    // Of the four lines one gives a record. The assistant line with counts has a function call and
    // no text, so usage does not depend on a line being shown as a message. The last line has no
    // usageMetadata and is skipped.
    const QByteArray bytes =
        line("user", R"([{"text":"hi"}])", R"(,"sessionId":"s-1","uuid":"u-1")")
        + R"({"type":"system","subtype":"ui_telemetry","sessionId":"s-1","uuid":"t-1","systemPayload":{"uiEvent":{"input_token_count":11656}}})" "\n"
        + line("assistant", R"([{"functionCall":{"name":"ls"}}])",
               ids + R"(,"usageMetadata":{"promptTokenCount":11656,"candidatesTokenCount":9,"thoughtsTokenCount":4,"cachedContentTokenCount":11000,"toolUsePromptTokenCount":2,"totalTokenCount":11669})")
        + line("assistant", R"([{"text":"no counts"}])");
    const auto records = QwenChat::usage(bytes);
    ASSERT_EQ(records.size(), 1u);
    // The prompt count includes the cached tokens, which are reported separately and so are taken
    // out, while the tool prompt tokens are added: 11656 - 11000 + 2 is 658.
    EXPECT_EQ(records[0].usage.inputTokens, 11656 - 11000 + 2);
    EXPECT_EQ(records[0].usage.cacheReadInputTokens, 11000);
    // Output is the 9 candidate tokens plus the 4 thought tokens.
    EXPECT_EQ(records[0].usage.outputTokens, 13);
    // The session id and the line's uuid together form the message id.
    EXPECT_EQ(records[0].usage.messageId, QStringLiteral("s-1/a-1"));
    EXPECT_EQ(records[0].model, QStringLiteral("coder-model"));
    EXPECT_EQ(records[0].timestamp, Date(1766218075));
}

} // namespace
} // namespace kestrune
