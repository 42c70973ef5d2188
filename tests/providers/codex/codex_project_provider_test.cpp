/*
 * Runs the provider over a fixture home and over stores built in a temporary folder. The path
 * checked is the real one: the provider walks the home and groups rollout files into projects by
 * working folder, a project then loads its sessions, and a session's messages are read last.
 * Listing and loading are separate steps, so files may change or vanish in between, and several
 * tests do just that. Titles come from a prompt near the start of a rollout or, failing that, from
 * one near its end.
 */
#include "providers/codex/codex_project_provider.h"

#include "kestrune_fixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace kestrune {
namespace {

const QString kFixtureHome = QStringLiteral(KESTRUNE_FIXTURES "/home");

QString fileName(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Project id → its files' names, sorted.
std::map<QString, std::vector<QString>> listing(const QString &home)
{
    std::map<QString, std::vector<QString>> result;
    CodexProjectProvider provider(home);
    // Listing must not load sessions: a project comes back with only its id, its path and a reader
    // that knows the files.
    for (const Agent::Project &project : provider.allProjects()) {
        EXPECT_EQ(project.path, project.id);
        EXPECT_FALSE(project.sessionsLoaded);
        EXPECT_TRUE(project.sessions.empty());
        const auto *reader = project.readerAs<CodexProject>();
        // EXPECT is used with a manual skip because ASSERT returns without a value, which does not
        // compile in a function that returns one.
        EXPECT_TRUE(reader);
        if (!reader)
            continue;
        auto &names = result[project.id];
        for (const QString &path : reader->filePaths())
            names.push_back(fileName(path));
        std::sort(names.begin(), names.end()); // the walk's order is the file system's
    }
    return result;
}

Agent::Project projectOf(const QString &home, const QString &id)
{
    CodexProjectProvider provider(home);
    for (Agent::Project &project : provider.allProjects()) {
        // The project is copied out and the provider dies with this function, so whatever a caller
        // loads later has to work from the project alone.
        if (project.id == id)
            return project;
    }
    // A missing id is recorded as a failure, and an empty stand-by project is returned so that the
    // calling test can run on to its own checks.
    ADD_FAILURE() << "no project " << id.toStdString();
    return Agent::Project(id, id);
}

TEST(CodexProjectProvider, GroupsRolloutsByTheirWorkingFolderAsWritten)
{
    const auto projects = listing(kFixtureHome);
    // The trailing slash alone makes a second project: ids are compared as the text written in the
    // rollout, not as normalised paths.
    const std::map<QString, std::vector<QString>> expected = {
        {QStringLiteral("/srv/kestrune-demo/my-app"),
         {QStringLiteral("rollout-2025-03-14T09-00-00-0195a1b2-0000-7000-8000-00000000000a.jsonl"),
          QStringLiteral("rollout-2025-03-15T10-00-00-0195a1b2-0000-7000-8000-00000000000b.jsonl")}},
        {QStringLiteral("/srv/kestrune-demo/my-app/"),
         {QStringLiteral("rollout-2025-03-15T11-00-00-0195a1b2-0000-7000-8000-00000000000c.jsonl")}},
        // No meta line: the fallback group. Hidden files and folders and a ".JSONL" file are not listed.
        {QStringLiteral("Codex"),
         {QStringLiteral("rollout-2025-03-15T12-00-00-0195a1b2-0000-7000-8000-00000000000d.jsonl")}},
    };
    EXPECT_EQ(projects, expected);
}

TEST(CodexProjectProvider, SessionsCarryTitlesIdsAndKeys)
{
    const Agent::Project project = projectOf(kFixtureHome, QStringLiteral("/srv/kestrune-demo/my-app"));
    std::vector<Agent::Session> sessions = project.loadSessions();
    ASSERT_EQ(sessions.size(), 2u);
    // Sessions come newest first by file time, and the fixtures' file times depend on how they
    // were put on disk. The ids start with the date, so sorting by id gives a fixed order: the
    // 14th before the 15th.
    std::sort(sessions.begin(), sessions.end(), [](const auto &a, const auto &b) { return a.id() < b.id(); });

    const Agent::Session &first = sessions[0];
    EXPECT_EQ(first.id(), QStringLiteral("rollout-2025-03-14T09-00-00-0195a1b2-0000-7000-8000-00000000000a"));
    EXPECT_EQ(first.lastMessage(), QStringLiteral("Add a --verbose flag\nand document it"));
    EXPECT_EQ(first.projectId(), project.id);
    EXPECT_EQ(first.providerType(), Agent::ProviderType::Openai);
    // The title is known by now, but the messages are not read until loadMessages is called.
    EXPECT_FALSE(first.messages());
    EXPECT_EQ(first.key().provider, Agent::ProviderType::Openai);
    EXPECT_EQ(first.key().localId, first.id());
    EXPECT_EQ(first.key().storePath, QDir::cleanPath(first.filePath()));
    // Only a lower bound can be checked, since the real time differs between machines. distantPast
    // is what a file that cannot be examined gets.
    EXPECT_GT(first.lastModified(), Date::distantPast());
    EXPECT_EQ(sessions[1].lastMessage(), QStringLiteral("Run the tests"));

    // The user prompt written with a blank is found only by the scan of the file's end.
    const auto fallback = projectOf(kFixtureHome, QStringLiteral("Codex")).loadSessions();
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0].lastMessage(), QStringLiteral("A rollout without its meta line"));
}

TEST(CodexProjectProvider, LoadsMessagesOrFailsWithTheReadError)
{
    const Agent::Project project = projectOf(kFixtureHome, QStringLiteral("/srv/kestrune-demo/my-app"));
    const auto sessions = project.loadSessions();
    for (const Agent::Session &session : sessions) {
        const auto messages = project.loadMessages(session);
        ASSERT_TRUE(messages);
        EXPECT_EQ(messages->size(), 2u) << session.id().toStdString();
    }

    // This session was not produced by the listing. Its file does not exist, so the load must
    // return an error and not an empty list of messages.
    const Agent::Session gone(std::nullopt, QStringLiteral("gone"), QStringLiteral("/nonexistent/gone.jsonl"), project.id,
                              Date::distantPast(), Agent::ProviderType::Openai);
    const auto failed = project.loadMessages(gone);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ReadError::Code::NotFound);
}

// Gives each test a store of its own in a temporary home, which is removed again when the test
// ends.
class CodexStoreTest : public ::testing::Test {
protected:
    // Creates the folders on the way to the file. The mode is added to WriteOnly: by default old
    // content is dropped, while Append keeps it and lets a test grow a rollout.
    QString write(const QString &relative, const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::Truncate)
    {
        const QString path = m_sessions + u'/' + relative;
        EXPECT_TRUE(QDir().mkpath(path.left(path.lastIndexOf(u'/'))));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | mode));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    static void setModified(const QString &path, qint64 secondsSince1970)
    {
        QFile file(path);
        // The file has to be open before its time can be set. ReadWrite leaves the content alone,
        // where WriteOnly by itself would truncate it.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(secondsSince1970), QFileDevice::FileModificationTime));
    }

    QTemporaryDir m_home;
    // Initialised from m_home, so it must stay declared after it: members are built in the order
    // of declaration.
    QString m_sessions = m_home.filePath(QStringLiteral(".codex/sessions"));
};

const QByteArray kMeta = R"({"type":"session_meta","payload":{"cwd":"/w"}})" "\n";

QByteArray prompt(const QByteArray &text)
{
    return R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"text":")" + text
        + "\"}]}}\n";
}

TEST_F(CodexStoreTest, SessionsAreNewestFirstAndAVanishedFileSortsLast)
{
    const QString older = write(QStringLiteral("2025/01/01/older.jsonl"), kMeta + prompt("older"));
    const QString newer = write(QStringLiteral("2025/01/02/newer.jsonl"), kMeta + prompt("newer"));
    // This file gets the newest time of the three. If the time seen before its removal were still
    // used, it would come first and not last.
    const QString vanishing = write(QStringLiteral("2025/01/03/vanishing.jsonl"), kMeta);
    setModified(older, 1'700'000'000);
    setModified(newer, 1'700'000'100);
    setModified(vanishing, 1'700'000'200);
    // Writing the inner file makes folder.jsonl a directory. It has the right ending but must be
    // left out, both from the projects here and from the three sessions counted below.
    write(QStringLiteral("2025/01/04/folder.jsonl/inner.txt"), "not a rollout");

    EXPECT_EQ(listing(m_home.path()).size(), 1u) << "a folder named like a rollout is no session";
    const Agent::Project project = projectOf(m_home.path(), QStringLiteral("/w"));
    // Removed after the listing and before the load. The project still holds the path, so the
    // session remains, with no title and with distantPast as its time.
    ASSERT_TRUE(QFile::remove(vanishing));
    const auto sessions = project.loadSessions();
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[0].id(), QStringLiteral("newer"));
    EXPECT_EQ(sessions[0].lastModified(), Date(1'700'000'100));
    EXPECT_EQ(sessions[1].id(), QStringLiteral("older"));
    EXPECT_EQ(sessions[2].id(), QStringLiteral("vanishing"));
    EXPECT_EQ(sessions[2].lastModified(), Date::distantPast());
    EXPECT_EQ(sessions[2].lastMessage(), std::nullopt);
}

TEST_F(CodexStoreTest, TitleFollowsTheFileStamp)
{
    const QString path = write(QStringLiteral("2025/01/01/r.jsonl"), kMeta);
    // One project object serves both loads, so the new title cannot come from a second listing of
    // the store.
    const Agent::Project project = projectOf(m_home.path(), QStringLiteral("/w"));
    EXPECT_EQ(project.loadSessions().at(0).lastMessage(), std::nullopt);
    // No title was cached under the old stamp; the append changes it, so the title is looked for again.
    write(QStringLiteral("2025/01/01/r.jsonl"), prompt("now with a prompt"), QIODevice::Append);
    EXPECT_EQ(project.loadSessions().at(0).lastMessage(), QStringLiteral("now with a prompt"));
    EXPECT_EQ(CodexProject::title(path), QStringLiteral("now with a prompt"));
}

TEST_F(CodexStoreTest, APromptBeyondTheFirstFourMegabytesIsFoundAtTheEnd)
{
    QByteArray bytes = kMeta;
    const QByteArray output = R"({"type":"response_item","payload":{"type":"function_call_output","output":")"
                              + QByteArray(4000, 'o') + "\"}}\n";
    // The loop ends just past 4 MiB, so both prompts lie wholly beyond that limit. Each filler
    // line has 4000 bytes of output, which takes a little over a thousand lines.
    while (bytes.size() <= 4 * 1024 * 1024)
        bytes += output;
    // The search at the end takes the last prompt, hence "latest" and not "late". The output line
    // after it checks that lines that are no prompts are passed over on the way.
    const QString path = write(QStringLiteral("big.jsonl"), bytes + prompt("late") + prompt("latest") + output);
    EXPECT_EQ(CodexProject::title(path), QStringLiteral("latest"));
}

TEST_F(CodexStoreTest, PathsKeepTheWalksFormAndKeysAreStandardised)
{
    write(QStringLiteral("2025/01/01/r.jsonl"), kMeta);
    const QString home = m_home.path() + QStringLiteral("/extra/../");
    // The folder has to exist, because the file system resolves "extra/.." only through a real
    // "extra".
    ASSERT_TRUE(QDir().mkpath(m_home.filePath(QStringLiteral("extra"))));
    const auto sessions = projectOf(home, QStringLiteral("/w")).loadSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].filePath().contains(QStringLiteral("/extra/../"))) << sessions[0].filePath().toStdString();
    // The same file reached through two spellings of the home must have one key. The key therefore
    // holds the normalised path, while filePath keeps the spelling that the walk was given.
    EXPECT_EQ(sessions[0].key().storePath, m_sessions + QStringLiteral("/2025/01/01/r.jsonl"));
}

TEST_F(CodexStoreTest, MissingStoreGivesNoProjects)
{
    EXPECT_TRUE(CodexProjectProvider(m_home.filePath(QStringLiteral("nowhere"))).allProjects().empty());
}

} // namespace
} // namespace kestrune
