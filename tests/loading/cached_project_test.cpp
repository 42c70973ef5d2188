/*
 * Checks how a project restored from a cache gets its messages: its reader repeatedly asks a
 * function for the published projects and passes the request on to the real one. One test
 * publishes the real project after a few empty answers, next to two that must not be chosen. The
 * other never publishes any, so the reader has to stop waiting and return an error.
 */
#include "loading/cached_project.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kestrune {
namespace {

using Agent::Project;
using Agent::ProviderType;
using Agent::Session;

// Answers with one message of a fixed text, so the text shows which project's reader was asked.
class MessageReader final : public Agent::ProjectReader {
public:
    explicit MessageReader(QString text) : m_text(std::move(text)) {}
    std::vector<Session> loadSessions(const Project &) const override { return {}; }
    Agent::MessagesResult loadMessages(const Project &, const Session &session) const override
    {
        return std::vector<ChatMessage>{ChatMessage(session.id(), MessageRole::User, MessageContent::text(m_text))};
    }

private:
    QString m_text;
};

const CachedProjectReader::Timing kQuick{std::chrono::milliseconds(1), std::chrono::milliseconds(300)};

TEST(CachedProject, ForwardsToTheRealProjectOnceItIsPublished)
{
    const Session session(std::nullopt, "s", "/f.jsonl", "id", Date(1), ProviderType::Claude);
    std::atomic<int> polls = 0;
    const auto reader = std::make_shared<CachedProjectReader>(
        [&polls] {
            // Published on the fourth look, beside a project with the same id elsewhere and another
            // restored project of the same folder, neither of which may answer.
            if (++polls < 4)
                return std::make_shared<const std::vector<Project>>();
            // The match goes by folder and not by id: "real" is chosen for /work although the
            // restored project is called "id". The first entry has the id but another folder. The
            // second has both, but is itself only a cached reader.
            return std::make_shared<const std::vector<Project>>(std::vector<Project>{
                Project("id", "/elsewhere", std::make_shared<MessageReader>("wrong folder")),
                Project("id", "/work", std::make_shared<CachedProjectReader>(nullptr, kQuick)),
                Project("real", "/work", std::make_shared<MessageReader>("real")),
            });
        },
        kQuick);
    const Project restored("id", "/work", reader, {session}, true);

    // The session comes from the list given to the restored project; the real reader's own list is
    // empty.
    EXPECT_EQ(restored.loadSessions(), std::vector<Session>{session});
    const auto messages = restored.loadMessages(session);
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ(messages->front().content().plainText(), QStringLiteral("real"));
    // Looks 1 to 3 return an empty list, so an answer needs at least four; further looks are
    // allowed.
    EXPECT_GE(polls.load(), 4);
}

TEST(CachedProject, GivesUpWithAMissingFileError)
{
    const Session session(std::nullopt, "s", "/f.jsonl", "id", Date(1), ProviderType::Claude);
    const Project restored("id", "/never", std::make_shared<CachedProjectReader>(
                                               [] { return std::make_shared<const std::vector<Project>>(); }, kQuick),
                           {session}, true);
    // The published list stays empty, so this call returns only when the reader gives up. The
    // error then names the session's own file.
    const auto messages = restored.loadMessages(session);
    ASSERT_FALSE(messages);
    EXPECT_EQ(messages.error().code, ReadError::Code::NotFound);
    EXPECT_TRUE(messages.error().message.contains("/f.jsonl"));
}

} // namespace
} // namespace kestrune
