#include "providers/registry/providers.h"

#include "model/provider_registry.h"
#include "providers/claude/claude_project_provider.h"
#include "providers/codex/codex_project_provider.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Agent::ProviderType;

class ProvidersTest : public testing::Test {
protected:
    void SetUp() override { installProviders(); }
    void TearDown() override { Agent::installProviderRegistry({}); }

    // Returns the path so that a call can stand inside session(). The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value; after a failed write the path is
    // still returned. The file is closed when QFile goes out of scope, so a reader opened
    // afterwards sees all the bytes.
    [[nodiscard]] QString write(const QString &name, const QByteArray &bytes) const
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    // Made anew for each test and removed with it, so a name that a test did not write is sure to
    // be missing.
    QTemporaryDir m_folder;
};

// Only kind, path and id vary. Sessions made with the default id share "s1", so within a test they
// are told apart by path and kind.
Agent::Session session(ProviderType kind, const QString &path, const QString &id = QStringLiteral("s1"))
{
    return Agent::Session(std::nullopt, id, path, QStringLiteral("p"), Date(1000), kind);
}

// Keeps order and duplicates, so one comparison of lists checks the number of messages, their
// order and their ids.
QStringList idsOf(const std::vector<ChatMessage> &messages)
{
    QStringList ids;
    for (const auto &message : messages)
        ids << message.id;
    return ids;
}

// Answers with fixed messages, the way a project of a kind without a reader of its own would.
class FixedReader final : public Agent::ProjectReader {
public:
    std::vector<Agent::Session> loadSessions(const Agent::Project &) const override { return {}; }
    // Ignores both arguments, so seeing A1B2 and C3D4 in a result proves that the project's reader
    // was asked and that nothing changed the ids.
    Agent::MessagesResult loadMessages(const Agent::Project &, const Agent::Session &) const override
    {
        return std::vector<ChatMessage>{
            ChatMessage(QStringLiteral("A1B2"), MessageRole::User, MessageContent::text(QStringLiteral("hi"))),
            ChatMessage(QStringLiteral("C3D4"), MessageRole::Assistant, MessageContent::text(QStringLiteral("hello"))),
        };
    }
};

TEST_F(ProvidersTest, FactoryMakesANewProviderHoldingTheHomeFolder)
{
    const QString home = QStringLiteral("/home/someone");
    const auto claude = Agent::makeProvider(ProviderType::Claude, home);
    // The cast gives null for a missing provider as well as for one of another class, so the one
    // assertion below covers both.
    const auto *claudeProvider = dynamic_cast<const ClaudeProjectProvider *>(claude.get());
    ASSERT_NE(claudeProvider, nullptr);
    EXPECT_EQ(claudeProvider->home(), home);
    // Compares addresses. The first provider is still held here, so a second one cannot reuse its
    // address by chance.
    EXPECT_NE(Agent::makeProvider(ProviderType::Claude, home), claude);

    const auto codex = Agent::makeProvider(ProviderType::Openai, home);
    const auto *codexProvider = dynamic_cast<const CodexProjectProvider *>(codex.get());
    ASSERT_NE(codexProvider, nullptr);
    EXPECT_EQ(codexProvider->home(), home);

    // These kinds have no provider, and the factory says so with null: a caller that goes through
    // all kinds has to check for it.
    for (const auto kind : {ProviderType::Openinterpreter, ProviderType::Unknown}) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        EXPECT_EQ(Agent::makeProvider(kind, home), nullptr);
    }
}

TEST_F(ProvidersTest, ClaudeTranscriptIsCommittedThenProvisionalWithItsOwnIds)
{
    const QByteArray user = R"({"type":"user","uuid":"u-1","timestamp":"2025-03-14T09:00:00Z",)"
                            R"("message":{"role":"user","content":"fix it"}})";
    const QByteArray assistant = R"({"type":"assistant","uuid":"a-1","timestamp":"2025-03-14T09:00:01Z",)"
                                 R"("message":{"role":"assistant","content":[{"type":"text","text":"done"}]}})";
    // There is no newline after the assistant's record, as when a line is still being written. It
    // must appear in the transcript all the same, under its own id a-1.
    const auto unfinished = session(ProviderType::Claude, write(QStringLiteral("a.jsonl"), user + "\n" + assistant));
    const Agent::Project project(QStringLiteral("p"), QStringLiteral("/p"));
    const auto messages = Agent::loadTranscript(unfinished, project);
    ASSERT_TRUE(messages);
    EXPECT_EQ(idsOf(messages.value()), (QStringList{"u-1", "a-1"}));

    // Here the file ends with a newline, so nothing follows the last complete line and no extra
    // message may come of it.
    const auto complete = session(ProviderType::Claude, write(QStringLiteral("b.jsonl"), user + "\n"));
    const auto one = Agent::loadTranscript(complete, project);
    ASSERT_TRUE(one);
    EXPECT_EQ(idsOf(one.value()), QStringList{"u-1"});
}

TEST_F(ProvidersTest, CodexTranscriptIsNumberedInFileOrder)
{
    QByteArray bytes;
    // Each record carries the same id "msg", so the distinct ids expected below can only come from
    // the position: the three lines give openai#0, openai#1 and openai#2.
    for (const char *role : {"user", "assistant", "user"})
        bytes += R"({"timestamp":"2025-03-14T09:00:00Z","type":"response_item","payload":{"type":"message",)"
                 R"("role":")" + QByteArray(role) + R"(","id":"msg","content":[{"text":"x"}]}})" "\n";
    const auto rollout = session(ProviderType::Openai, write(QStringLiteral("rollout.jsonl"), bytes));
    const auto messages = Agent::loadTranscript(rollout, Agent::Project(QStringLiteral("p"), QStringLiteral("/p")));
    ASSERT_TRUE(messages);
    EXPECT_EQ(idsOf(messages.value()), (QStringList{"openai#0", "openai#1", "openai#2"}));
}

TEST_F(ProvidersTest, KindsWithoutAReaderLoadThroughTheirProjectAndAreRenumbered)
{
    const Agent::Project project(QStringLiteral("p"), QStringLiteral("/p"), std::make_shared<FixedReader>());
    for (const auto kind : {ProviderType::Unknown, ProviderType::Openinterpreter}) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        // Nothing is read from this path; the messages have to come from the project's reader.
        const auto stored = session(kind, QStringLiteral("/nowhere"));
        const auto raw = Agent::loadMessages(stored, project);
        ASSERT_TRUE(raw);
        EXPECT_EQ(idsOf(raw.value()), (QStringList{"A1B2", "C3D4"}));

        // loadMessages left the reader's ids alone, while loadTranscript replaces them with the
        // kind's raw value, "#" and the index from 0. The text of the second message shows that
        // the content stays with its place.
        const auto transcript = Agent::loadTranscript(stored, project);
        ASSERT_TRUE(transcript);
        EXPECT_EQ(idsOf(transcript.value()), (QStringList{rawValue(kind) + "#0", rawValue(kind) + "#1"}));
        EXPECT_EQ(transcript.value()[1].text(), QStringLiteral("hello"));
    }
}

TEST_F(ProvidersTest, ForeignSessionsInAClaudeProjectAreReadByTheirKindNeverInALoop)
{
    // A sidebar snapshot can hand a Claude Code project a session of another kind; the reader is chosen by
    // the session's kind, so this ends with that kind's answer instead of going round through the project.
    const QString folder = m_folder.filePath(QStringLiteral("project"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const Agent::Project project(QStringLiteral("p"), folder, std::make_shared<ClaudeProject>(folder));
    for (const auto kind : Agent::allProviderTypes()) {
        // MissingTranscriptFails covers a missing file for these two kinds.
        if (kind == ProviderType::Claude || kind == ProviderType::Openai)
            continue;
        SCOPED_TRACE(rawValue(kind).toStdString());
        const auto foreign = session(kind, m_folder.filePath(QStringLiteral("missing-store")));
        // OpenHands reads a missing conversation as an empty one; every other kind says it cannot read it.
        EXPECT_EQ(bool(project.loadMessages(foreign)), kind == ProviderType::Openhands);
        // Asking directly must give the same answer as asking through the project above.
        EXPECT_EQ(bool(Agent::loadTranscript(foreign, project)), kind == ProviderType::Openhands);
    }
}

TEST_F(ProvidersTest, LineLogKindsAreReadByKindAndRenumberedUnlessTheirStoreGivesIds)
{
    struct Case {
        ProviderType kind;
        QByteArray bytes;
        QStringList ids; // of the whole transcript
    };
    // Gemini and CodeBuddy records bring ids, which are kept; the others are numbered. Goose's
    // first line holds no message and takes no number, so the user's line after it is goose#0.
    // Grok's last line has no newline and still counts, as grok#1.
    const Case cases[] = {
        {ProviderType::Gemini,
         R"({"messages":[{"id":"g-1","type":"user","content":"a"},{"id":"g-2","type":"gemini","content":"b"}]})",
         {"g-1", "g-2"}},
        {ProviderType::Codebuddy,
         R"({"type":"message","role":"user","id":"c-1","content":[{"type":"text","text":"a"}]})" "\n",
         {"c-1"}},
        {ProviderType::Goose,
         R"({"working_dir":"/w"})" "\n" R"({"role":"user","content":[{"type":"text","text":"a"}]})" "\n",
         {"goose#0"}},
        {ProviderType::Grok, R"({"type":"user","content":"a"})" "\n" R"({"type":"assistant","content":"b"})",
         {"grok#0", "grok#1"}},
        {ProviderType::Kimi,
         R"({"type":"context.append_message","message":{"role":"user","content":[{"type":"text","text":"a"}]}})",
         {"kimi#0"}},
        {ProviderType::Qwen, R"({"type":"user","message":{"parts":[{"text":"a"}]}})", {"qwen#0"}},
    };
    // The project is another kind's: these readers go by the session's file alone.
    const Agent::Project project(QStringLiteral("p"), QStringLiteral("/p"), std::make_shared<FixedReader>());
    for (const auto &c : cases) {
        SCOPED_TRACE(rawValue(c.kind).toStdString());
        EXPECT_NE(Agent::makeProvider(c.kind, m_folder.path()), nullptr);
        // The file is named by the kind's raw value, so the cases do not overwrite each other.
        const auto stored = session(c.kind, write(rawValue(c.kind), c.bytes));
        const auto transcript = Agent::loadTranscript(stored, project);
        ASSERT_TRUE(transcript);
        EXPECT_EQ(idsOf(transcript.value()), c.ids);
        const auto missing = session(c.kind, m_folder.filePath(QStringLiteral("gone")));
        // Stops the test if the load succeeds, since the next line reads the error of a failed
        // one.
        ASSERT_FALSE(Agent::loadTranscript(missing, project));
        EXPECT_EQ(Agent::loadTranscript(missing, project).error().code, ReadError::Code::NotFound);
    }
    // A Gemini document that is not a chat is an empty transcript, not a failure.
    const auto broken = session(ProviderType::Gemini, write(QStringLiteral("broken"), "{\"messages\":5}"));
    const auto none = Agent::loadTranscript(broken, project);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none.value().empty());
}

TEST_F(ProvidersTest, MissingTranscriptFails)
{
    // The project has no reader: the NotFound expected below has to come from reading the
    // session's own path.
    const Agent::Project project(QStringLiteral("p"), QStringLiteral("/p"));
    for (const auto kind : {ProviderType::Claude, ProviderType::Openai}) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        const auto missing = session(kind, m_folder.filePath(QStringLiteral("gone.jsonl")));
        const auto messages = Agent::loadTranscript(missing, project);
        ASSERT_FALSE(messages);
        EXPECT_EQ(messages.error().code, ReadError::Code::NotFound);
    }
}

} // namespace
} // namespace kestrune
