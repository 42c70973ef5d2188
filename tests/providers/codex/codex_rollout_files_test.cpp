/*
 * Writes rollouts to a temporary folder and checks the quick scans that a session list is made
 * from: the working folder in the first line, the first user prompt and the last one. These scans
 * read limited parts of a file, so the tests place text around the limits. The first prompt is
 * found by matching text and is remembered for its path; the last one is decoded from a window at
 * the file's end and is looked up afresh. Tests that need a new first prompt therefore use a new
 * file name.
 */
#include "providers/codex/codex_rollout_files.h"

#include "model/agent.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune::CodexRollout {
namespace {

class CodexRolloutFilesTest : public ::testing::Test {
protected:
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("rollout.jsonl"))
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    QTemporaryDir m_folder;
};

QByteArray prompt(const QByteArray &text, const QByteArray &role = R"("role":"user")")
{
    return R"({"type":"response_item","payload":{"type":"message",)" + role + R"(,"content":[{"text":")" + text
        + "\"}]}}\n";
}

TEST_F(CodexRolloutFilesTest, SessionMetaScansTheFirstLineForItsCwd)
{
    // Left open after the payload's brace, so that each case supplies the rest of the line.
    const QByteArray meta = R"({"timestamp":"2025-01-01T00:00:00Z","type":"session_meta","payload":{)";
    struct Case {
        const char *name;
        QByteArray bytes;
        std::optional<QString> folder;
    };
    // The scan matches text and does not parse the line. That is why one blank after the colon is
    // accepted but a tab is not, and why a nested cwd wins if it stands first. The string itself
    // must still be closed on the first line and have valid escapes. In the long case 8200 bytes
    // of padding push the key past 8192.
    const Case cases[] = {
        {"plain", meta + R"("id":"1","cwd":"/srv/app"}})" + "\n{}\n", QStringLiteral("/srv/app")},
        {"no newline at all", meta + R"("cwd":"/srv/app"}})", QStringLiteral("/srv/app")},
        {"one blank after the colon", meta + R"("cwd": "/x"}})", QStringLiteral("/x")},
        {"a tab after the colon", meta + "\"cwd\":\t\"/x\"}}", {}},
        {"escaped quote and unicode escape", meta + R"("cwd":"/a\"b\u00e9\\"}})", QStringLiteral("/a\"bé\\")},
        {"the first cwd of the line wins", meta + R"("git":{"cwd":"/first"},"cwd":"/second"}})",
         QStringLiteral("/first")},
        {"cwd is not a string", meta + R"("cwd":null}})", {}},
        {"string never closed", meta + R"("cwd":"/srv/app)", {}},
        {"closing quote only on the next line", meta + "\"cwd\":\"/srv\n/app\"}}", {}},
        {"invalid escape", meta + R"("cwd":"\q"}})", {}},
        {"no session_meta", R"({"type":"turn_context","payload":{"cwd":"/srv/app"}})", {}},
        {"cwd only on the second line", meta + "\"id\":\"1\"}}\n" + R"({"cwd":"/srv/app"})", {}},
        {"cwd beyond the first 8 KiB", meta + R"("pad":")" + QByteArray(8200, 'x') + R"(","cwd":"/srv/app"}})", {}},
        {"empty file", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases all overwrite one path, so a result remembered from the case before would show
        // up as a mismatch.
        EXPECT_EQ(sessionMeta(write(c.bytes)), c.folder);
    }
    EXPECT_EQ(sessionMeta(m_folder.filePath(QStringLiteral("missing.jsonl"))), std::nullopt);
}

TEST_F(CodexRolloutFilesTest, FirstPromptSkipsInjectedContextAndRemembersWhatItFound)
{
    // Four lines that must not count as a first prompt: injected context, a role written with a
    // blank, an event that is not a response item, and an assistant's reply. Only the second is a
    // real prompt, and decoding the line finds it.
    const QString path = write(prompt("<environment_context>x</environment_context>")
                               + prompt("written with a blank", R"("role": "user")")
                               + R"({"type":"event_msg","payload":{"type":"user_message","role":"user"}})" + "\n"
                               + prompt("the answer", R"("role":"assistant")"));
    EXPECT_EQ(firstUserPrompt(path), std::nullopt) << "the blank-written role is not seen, and nothing is stored";
    EXPECT_EQ(lastUserPrompt(path), QStringLiteral("written with a blank"));

    write(prompt("<user_instructions>be brief") + prompt("first") + prompt("second"));
    EXPECT_EQ(firstUserPrompt(path), QStringLiteral("first"));
    // A rollout only grows, so a found first prompt is kept for its path without reading the file again.
    write(prompt("rewritten"));
    EXPECT_EQ(firstUserPrompt(path), QStringLiteral("first"));
    EXPECT_EQ(lastUserPrompt(path), QStringLiteral("rewritten"));

    EXPECT_EQ(firstUserPrompt(m_folder.filePath(QStringLiteral("missing.jsonl"))), std::nullopt);
    EXPECT_EQ(lastUserPrompt(m_folder.filePath(QStringLiteral("missing.jsonl"))), std::nullopt);
}

TEST_F(CodexRolloutFilesTest, FirstPromptIsFoundAcrossTheReadsOfALongFile)
{
    // Filler that puts the prompt line across the first 64 KiB boundary, then one far beyond it.
    const QByteArray filler = R"({"type":"event_msg","payload":{"pad":")" + QByteArray(65450, 'p') + "\"}}\n";
    EXPECT_EQ(firstUserPrompt(write(filler + prompt("straddling"), QStringLiteral("a.jsonl"))),
              QStringLiteral("straddling"));
    // Twenty filler lines make about 1.3 million bytes, so the search has to go on through many
    // reads.
    EXPECT_EQ(firstUserPrompt(write(filler.repeated(20) + prompt("far"), QStringLiteral("b.jsonl"))),
              QStringLiteral("far"));
}

TEST_F(CodexRolloutFilesTest, APromptLongerThanTheReadsIsKeptAsAListShowsIt)
{
    // The prompt's line runs on through several reads before its end is met.
    const QByteArray text = QByteArray(300 * 1024, 'x');
    const QString path = write(prompt(text) + prompt("second"));
    // The stored prompt is cut to kLastMessageLimit characters, so a prompt of 300 KiB costs no
    // more to keep than a short one.
    EXPECT_EQ(firstUserPrompt(path), QString(Agent::Session::kLastMessageLimit, u'x'));
    // Within the end that the last prompt is looked for in.
    const QByteArray last = QByteArray(100 * 1024, 'y');
    EXPECT_EQ(lastUserPrompt(write(prompt("first") + prompt(last), QStringLiteral("last.jsonl"))),
              QString(Agent::Session::kLastMessageLimit, u'y'));
}

TEST_F(CodexRolloutFilesTest, LastPromptLooksOnlyAtTheEndOfTheFile)
{
    QByteArray filler;
    const QByteArray output = R"({"type":"response_item","payload":{"type":"function_call_output","output":")"
                              + QByteArray(1000, 'o') + "\"}}\n";
    while (filler.size() < 130 * 1024)
        filler += output;

    // The window starts inside a line: that cut line fails to decode and is passed over.
    EXPECT_EQ(lastUserPrompt(write(prompt("early") + filler)), std::nullopt);
    // The output line after "late" shows that the prompt need not be the last line of the file.
    EXPECT_EQ(lastUserPrompt(write(prompt("early") + filler + prompt("late") + output)), QStringLiteral("late"));
}

} // namespace
} // namespace kestrune::CodexRollout
