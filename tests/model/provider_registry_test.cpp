/*
 * Checks how messages are fetched in two states of the provider registry: empty, where the
 * project's own reader answers, and filled with three callbacks. The fixture owns a project with a
 * stub reader, and its teardown installs an empty registry again, since the registry outlives a
 * single test and would otherwise carry over into the next one. Each test reads through
 * loadMessages, which hands out ids as the source gave them, and through loadTranscript, which may
 * renumber them by kind. Failed reads are followed to the caller as well.
 */
#include "model/provider_registry.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>

namespace kestrune {
namespace {

using Agent::ProviderType;
using Agent::Session;

// The project's own reader: what the fallback reaches when no registry slot is filled.
class OwnReader final : public Agent::ProjectReader {
public:
    std::vector<Session> loadSessions(const Agent::Project &project) const override { return project.sessions; }

    Agent::MessagesResult loadMessages(const Agent::Project &, const Session &session) const override
    {
        // The id "gone" selects the error path: ENOENT becomes a NotFound error, which the first
        // test expects to find again behind loadTranscript.
        if (session.id() == QStringLiteral("gone"))
            return ReadError::fromErrno(QStringLiteral("open"), session.filePath(), ENOENT);
        // These ids do not have the kind#index form, so an id alone tells whether a message was
        // renumbered.
        return std::vector<ChatMessage>{
            ChatMessage(QStringLiteral("store-1"), MessageRole::User, MessageContent::text(QStringLiteral("project"))),
            ChatMessage(QStringLiteral("store-2"), MessageRole::Assistant, MessageContent::text(QStringLiteral("reply"))),
        };
    }
};

// Keeps the arguments it was made with, so that a test can cast the provider back and see what the
// factory received.
class NamedProvider final : public Agent::ProjectProvider {
public:
    NamedProvider(ProviderType type, QString home) : type(type), home(std::move(home)) {}
    void projects(const Agent::ProjectSink &) override {}
    const ProviderType type;
    const QString home;
};

class ProviderRegistryTest : public ::testing::Test {
protected:
    void TearDown() override { Agent::installProviderRegistry({}); }

    static Session session(ProviderType type, const char *id = "s")
    {
        return Session(std::nullopt, QString::fromLatin1(id), QStringLiteral("/store/s.json"), QStringLiteral("p"),
                       Date(1), type);
    }

    // Takes the value without asking whether there is one, so pass only successful results; the
    // failure checks look at error() instead.
    static QStringList ids(const Agent::MessagesResult &result)
    {
        QStringList list;
        for (const ChatMessage &message : result.value())
            list.append(message.id);
        return list;
    }

    // The session list stays empty because the tests hand sessions in directly; only the reader
    // matters for the fallback.
    const Agent::Project project{QStringLiteral("p"), QStringLiteral("/work"), std::make_shared<OwnReader>()};
};

TEST_F(ProviderRegistryTest, WithoutARegistryTheProjectReadsAndIdsFollowTheKind)
{
    // With no factory installed the answer is a null pointer, so a caller has to test it before
    // use.
    EXPECT_EQ(Agent::makeProvider(ProviderType::Claude, QStringLiteral("/home/me")), nullptr);
    // Goose is renumbered in a transcript, yet its store ids come through here: numbering belongs
    // to loadTranscript alone.
    EXPECT_EQ(ids(Agent::loadMessages(session(ProviderType::Goose), project)), QStringList({"store-1", "store-2"}));

    // Kinds whose stores give ids keep them; the others are numbered from 0.
    EXPECT_EQ(ids(Agent::loadTranscript(session(ProviderType::Goose), project)), QStringList({"goose#0", "goose#1"}));
    // The prefix is the raw value of the kind, and counting starts at 0 again for each transcript.
    EXPECT_EQ(ids(Agent::loadTranscript(session(ProviderType::Openinterpreter), project)),
              QStringList({"openinterpreter#0", "openinterpreter#1"}));
    for (const ProviderType kept : {ProviderType::Claude, ProviderType::Gemini, ProviderType::Opencode, ProviderType::Amazonq,
                                    ProviderType::Antigravity, ProviderType::Codebuddy, ProviderType::Openhands})
        EXPECT_EQ(ids(Agent::loadTranscript(session(kept), project)), QStringList({"store-1", "store-2"}))
            << Agent::rawValue(kept).toStdString();

    // Goose would be renumbered on success; a failed read has no messages to number and must
    // arrive as the error it was.
    const auto failed = Agent::loadTranscript(session(ProviderType::Goose, "gone"), project);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ReadError::Code::NotFound);
}

TEST_F(ProviderRegistryTest, InstalledServicesAreUsed)
{
    Agent::installProviderRegistry({
        .makeProvider = [](ProviderType type, const QString &home) -> std::shared_ptr<Agent::ProjectProvider> {
            // Lets the test see that a null from an installed factory reaches the caller as null.
            if (type == ProviderType::Unknown)
                return nullptr;
            return std::make_shared<NamedProvider>(type, home);
        },
        .loadMessages = [](const Session &, const Agent::Project &) -> Agent::MessagesResult {
            return std::vector<ChatMessage>{
                ChatMessage(QStringLiteral("reader-id"), MessageRole::User, MessageContent::text(QStringLiteral("x")))};
        },
        .readWholeTail = [](const Session &session, const Agent::Project &) -> std::optional<Agent::MessagesResult> {
            // The three kinds of answer are all covered: a list of messages, a failure, and
            // nullopt for a kind that has no tail.
            if (session.providerType() == ProviderType::Openai)
                return Agent::MessagesResult(std::vector<ChatMessage>{ChatMessage(
                    QStringLiteral("openai#0"), MessageRole::User, MessageContent::text(QStringLiteral("tail")))});
            if (session.providerType() == ProviderType::Claude)
                return Agent::MessagesResult(Failure{ReadError{QStringLiteral("read"), ReadError::Code::Locked, {}}});
            return std::nullopt;
        },
    });

    // The cast gives null for any other provider class, so the assertion after it also proves that
    // the installed factory was the one called.
    const auto provider = std::dynamic_pointer_cast<NamedProvider>(Agent::makeProvider(ProviderType::Kimi, "/home/me"));
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->type, ProviderType::Kimi);
    EXPECT_EQ(provider->home, QStringLiteral("/home/me"));
    EXPECT_EQ(Agent::makeProvider(ProviderType::Unknown, "/home/me"), nullptr);

    EXPECT_EQ(ids(Agent::loadMessages(session(ProviderType::Goose), project)), QStringList({"reader-id"}));
    // A tail is taken as it is; without one the reader's messages are renumbered.
    EXPECT_EQ(ids(Agent::loadTranscript(session(ProviderType::Openai), project)), QStringList({"openai#0"}));
    // Grok gets nullopt from the tail callback, so the installed loadMessages supplies
    // "reader-id", which then becomes "grok#0".
    EXPECT_EQ(ids(Agent::loadTranscript(session(ProviderType::Grok), project)), QStringList({"grok#0"}));
    // A failed tail is a final answer. If it led on to loadMessages instead, this would succeed
    // with "reader-id", as Claude keeps the ids it is given.
    const auto failedTail = Agent::loadTranscript(session(ProviderType::Claude), project);
    ASSERT_FALSE(failedTail);
    EXPECT_EQ(failedTail.error().code, ReadError::Code::Locked);
}

} // namespace
} // namespace kestrune
