/*
 * Checks how Claude project folders are found, mapped back to real paths, listed as sessions and
 * cached. Some tests read a fixed fixture home; the others build a temporary one, write
 * transcripts into it and set file dates by hand, because order and cache validity depend on those
 * dates. A provider lists projects without their sessions, each project carries a ClaudeProject
 * reader for its folder, and that reader scans sessions and loads messages later. Dates have to be
 * set after the last write to a file or folder, since writing moves them.
 */
#include "providers/claude/claude_project_provider.h"

#include "kestrune_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace kestrune {
namespace {

const QString kFixtureHome = QStringLiteral(KESTRUNE_FIXTURES "/home");
// The flattened form of /srv/kestrune-demo/my_app: slash, dash and underscore all turn into "-",
// so the name alone cannot tell them apart.
const QString kDemoFolder = QStringLiteral("-srv-kestrune-demo-my-app");
const QString kSessionA = QStringLiteral("5e55a0a1-0000-4000-8000-00000000000a");
const QString kSessionB = QStringLiteral("5e55a0a1-0000-4000-8000-00000000000b");

// Sets access and modification time alike; fractions of a second are cut off by the cast. A
// failing ASSERT here leaves only this helper, and the calling test runs on with the failure
// recorded.
void setModified(const QString &path, double seconds)
{
    const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

// Creates missing parent folders first, so tests can name deep paths directly. The mode is
// combined with WriteOnly: the default replaces the content, and Append keeps it. The file is
// closed on return, so a reader sees all the bytes.
void writeFile(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::Truncate)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | mode)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The extra text is put verbatim between "type" and "message", so it has to be whole JSON members
// with a trailing comma, such as "cwd":"/x", and the text itself must need no JSON escaping.
QByteArray userLine(const char *text, const char *extra = "")
{
    return R"({"type":"user",)" + QByteArray(extra) + R"("message":{"role":"user","content":")" + text + "\"}}\n";
}

// A temporary home with a ".claude/projects" folder; each test gets new paths, so the process-wide caches
// keyed by path never see another test's folders.
class Home {
public:
    [[nodiscard]] QString path() const { return m_home.path(); }
    [[nodiscard]] QString projects() const { return m_home.path() + QStringLiteral("/.claude/projects"); }
    // Creates the folder, and its parents if need be, although the method is const: only the disk
    // changes, not the object.
    [[nodiscard]] QString folder(const QString &name) const
    {
        const QString folder = projects() + u'/' + name;
        QDir().mkpath(folder);
        return folder;
    }

private:
    // Deletes the whole tree when destroyed, so paths taken from a Home are good only while that
    // Home lives.
    QTemporaryDir m_home;
};

// The provider is gone when this returns, so the projects must be able to load their sessions and
// messages without it.
std::map<QString, Agent::Project> projectsById(const QString &home)
{
    ClaudeProjectProvider provider(home);
    std::map<QString, Agent::Project> projects;
    // The key is copied from project.id before the project is moved, since std::move only casts
    // and the pair builds its first member first. A second project with the same id would be
    // dropped by emplace, which the size checks would show.
    for (auto &project : provider.allProjects())
        projects.emplace(project.id, std::move(project));
    return projects;
}

TEST(ClaudeProjectProvider, ListsProjectFoldersOfTheFixtureHome)
{
    const auto projects = projectsById(kFixtureHome);
    ASSERT_EQ(projects.size(), 2u); // the file "-srv-stray" is no project
    const Agent::Project &demo = projects.at(kDemoFolder);
    // The name alone would decode to /srv/kestrune/demo/my/app; the transcripts say where the project is.
    EXPECT_EQ(demo.path, QStringLiteral("/srv/kestrune-demo/my_app"));
    // Listing reads no sessions into the project; loadSessions() does that on request and returns
    // them.
    EXPECT_FALSE(demo.sessionsLoaded);
    EXPECT_TRUE(demo.sessions.empty());
    ASSERT_TRUE(demo.readerAs<ClaudeProject>());
    EXPECT_EQ(demo.readerAs<ClaudeProject>()->directoryPath(), kFixtureHome + "/.claude/projects/" + kDemoFolder);
    // A name without a leading "-" is the path itself.
    EXPECT_EQ(projects.at(QStringLiteral("scratch")).path, QStringLiteral("scratch"));
}

TEST(ClaudeProjectProvider, ListsSessionsDirectlyInTheFolderOnly)
{
    const auto projects = projectsById(kFixtureHome);
    const auto sessions = projects.at(kDemoFolder).loadSessions();

    // The map points into the vector above, which therefore has to stay alive and unchanged for
    // the rest of the test.
    std::map<QString, const Agent::Session *> byId;
    for (const auto &session : sessions)
        byId.emplace(session.id(), &session);
    // Not the sub-agent transcript in the session's sub-folder, nor "notes.JSONL".
    ASSERT_EQ(byId.size(), 2u);
    const Agent::Session &a = *byId.at(kSessionA);
    EXPECT_EQ(a.providerType(), Agent::ProviderType::Claude);
    EXPECT_EQ(a.projectId(), kDemoFolder);
    EXPECT_EQ(a.filePath(), kFixtureHome + "/.claude/projects/" + kDemoFolder + '/' + kSessionA + ".jsonl");
    EXPECT_EQ(a.key().localId, kSessionA);
    EXPECT_EQ(a.lastMessage(), QStringLiteral("Why is the parser slow?"));
    // Past a tool result, a caveat, a meta line, a command and a task notification.
    EXPECT_EQ(byId.at(kSessionB)->lastMessage(), QStringLiteral("Add a --verbose flag"));
}

TEST(ClaudeProjectProvider, ProjectsComeNewestFolderFirst)
{
    const Home home;
    // The folders are dated in an order that matches neither their creation nor their names, so
    // only sorting by date gives the expected list. ".hidden" keeps its fresh date and would come
    // first if it were listed.
    setModified(home.folder(QStringLiteral("-old")), 1000);
    setModified(home.folder(QStringLiteral("-new")), 3000);
    setModified(home.folder(QStringLiteral("-middle")), 2000);
    (void)home.folder(QStringLiteral(".hidden"));
    QStringList ids;
    ClaudeProjectProvider(home.path()).projects([&](Agent::Project project) { ids << project.id; });
    EXPECT_EQ(ids, QStringList({"-new", "-middle", "-old"}));

    // A home that does not exist gives an empty list and no error.
    EXPECT_TRUE(ClaudeProjectProvider(home.path() + QStringLiteral("/missing")).allProjects().empty());
}

TEST(ClaudeProjectProvider, FolderNamesKeepOnlyAsciiLettersAndDigits)
{
    struct Case {
        QString path;
        QString name;
    };
    // Each UTF-16 unit gives one character, so the length stays the same. In "/home/Zoë 2" both
    // the ë and the space turn into dashes, giving "Zo--2". The emoji in "/x/" plus emoji is a
    // surrogate pair and gives two dashes after the one for the slash.
    const Case cases[] = {
        {QStringLiteral("/Users/a/b"), QStringLiteral("-Users-a-b")},
        {QStringLiteral("/home/a/my_app.v2"), QStringLiteral("-home-a-my-app-v2")},
        {QStringLiteral("/home/Zoë 2"), QStringLiteral("-home-Zo--2")},
        {QStringLiteral("/x/\U0001F600"), QStringLiteral("-x---")}, // one dash per UTF-16 unit
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(ClaudeProjectProvider::folderName(c.path), c.name);
    }
}

TEST(ClaudeProjectProvider, FolderDecodingTrustsTranscriptsOnlyWhenTheDecodedPathIsMissing)
{
    const Home home;
    // Every character but letters and digits became "-".
    const QString mangled = home.folder(QStringLiteral("-nowhere-kestrune-my-app-v2"));
    // Two transcripts name different working folders. "/nowhere/kestrune/my_app.v2" is in the
    // newer one and also flattens back to the folder's name, so it is chosen over
    // "/nowhere/other". The summary line before it has no folder and is passed over.
    writeFile(mangled + QStringLiteral("/old.jsonl"), userLine("x", R"("cwd":"/nowhere/other",)"));
    setModified(mangled + QStringLiteral("/old.jsonl"), 1000);
    writeFile(mangled + QStringLiteral("/new.jsonl"),
              QByteArray(R"({"type":"summary"})") + "\n" + userLine("x", R"("cwd":"/nowhere/kestrune/my_app.v2",)"));
    EXPECT_EQ(ClaudeProjectProvider::projectPath(mangled), QStringLiteral("/nowhere/kestrune/my_app.v2"));

    // A working folder that does not flatten to the name is still better than a path that does not exist.
    const QString moved = home.folder(QStringLiteral("-nowhere-moved"));
    writeFile(moved + QStringLiteral("/s.jsonl"), userLine("x", R"("cwd":"/nowhere/elsewhere",)"));
    EXPECT_EQ(ClaudeProjectProvider::projectPath(moved), QStringLiteral("/nowhere/elsewhere"));

    // An existing decoded path is kept whatever the transcripts say.
    QDir().mkpath(home.path() + QStringLiteral("/real/app"));
    QString existingName = home.path() + QStringLiteral("/real/app");
    existingName.replace(u'/', u'-');
    const QString existing = home.folder(existingName);
    // The transcript names a different folder on purpose, so a result taken from it could not pass
    // for the decoded path.
    writeFile(existing + QStringLiteral("/s.jsonl"), userLine("x", R"("cwd":"/nowhere/elsewhere",)"));
    EXPECT_EQ(ClaudeProjectProvider::projectPath(existing), home.path() + QStringLiteral("/real/app"));
}

// The newest transcripts of a real project often record no working folder (snapshot-only or summary-only
// files); the search goes on to older ones. Windows folder names are read the same way.
TEST(ClaudeProjectProvider, WorkingFolderComesFromTheNewestTranscriptThatRecordsOne)
{
    const Home home;
    const QString folder = home.folder(QStringLiteral("-nowhere-deep-app"));
    writeFile(folder + QStringLiteral("/oldest.jsonl"), userLine("x", R"("cwd":"/nowhere/deep_app",)"));
    setModified(folder + QStringLiteral("/oldest.jsonl"), 1000);
    // Four transcripts dated 2000 to 2003, newer than the only useful one at 1000. A search that
    // gave up after the newest few would fall back to the plain reading of the name.
    for (int i = 0; i < 4; ++i) {
        const QString path = folder + QStringLiteral("/snapshot-%1.jsonl").arg(i);
        writeFile(path, R"({"type":"file-history-snapshot","snapshot":{"trackedFileBackups":{}}})" "\n"
                        R"({"type":"summary","summary":"Fixed it"})" "\n");
        setModified(path, 2000 + i);
    }
    EXPECT_EQ(ClaudeProjectProvider::projectPath(folder), QStringLiteral("/nowhere/deep_app"));

    // The colon and the backslash after the drive letter each became "-", so "C--" reads as "C:\"
    // and every later dash as a backslash.
    const QString windows = home.folder(QStringLiteral("C--Users-me-my-app"));
    EXPECT_EQ(ClaudeProjectProvider::projectPath(windows), QStringLiteral("C:\\Users\\me\\my\\app"))
        << "no transcript yet: the plain reading";
    writeFile(windows + QStringLiteral("/s.jsonl"), userLine("x", R"("cwd":"C:\\Users\\me\\my-app",)"));
    // The same folder was asked about a moment ago and gave the plain reading. A new transcript
    // has to change the answer, so the first one must not be kept for good.
    EXPECT_EQ(ClaudeProjectProvider::projectPath(windows), QStringLiteral("C:\\Users\\me\\my-app"));
    EXPECT_EQ(ClaudeProjectProvider::projectPath(home.folder(QStringLiteral("plain-name"))), QStringLiteral("plain-name"));

    // Only a session folder is left, its transcript gone: its sub-agents still say where the project was.
    const QString orphaned = home.folder(QStringLiteral("-nowhere-my-tool"));
    // No transcript lies directly in the project folder; the only one sits two levels down, in the
    // "subagents" folder of a session.
    writeFile(orphaned + QStringLiteral("/0f1e/subagents/agent-a1.jsonl"), userLine("x", R"("cwd":"/nowhere/my_tool",)"));
    EXPECT_EQ(ClaudeProjectProvider::projectPath(orphaned), QStringLiteral("/nowhere/my_tool"));
}

TEST(ClaudeProject, SummariesComeFromTheSessionCacheUnlessTheyAreCommands)
{
    const Home home;
    const QString folder = home.folder(QStringLiteral("-p"));
    const QString summarised = folder + QStringLiteral("/s1.jsonl");
    const QString command = folder + QStringLiteral("/s2.jsonl");
    const QString commandOnly = folder + QStringLiteral("/s3.jsonl");
    writeFile(summarised, userLine("first prompt one"));
    writeFile(command, userLine("first prompt two"));
    writeFile(commandOnly, userLine("/compact"));
    // Entries are keyed by the transcript's full path. The last two are malformed, one a plain
    // string and one with a number as its content, and must not spoil the valid entries beside
    // them.
    writeFile(folder + QStringLiteral("/.session_cache.json"),
              R"({"version":1,"entries":{")" + summarised.toUtf8() + R"(":{"last_user_content":"Summary one"},")" +
                  command.toUtf8() + R"(":{"last_user_content":"/compact now"},")" + commandOnly.toUtf8() +
                  R"(":{"last_user_content":"/clear"},"junk":"text","other":{"last_user_content":3}}})");

    const ClaudeProject reader(folder);
    std::map<QString, std::optional<QString>> summaries;
    for (const auto &session : reader.scanSessions())
        summaries.emplace(session.id(), session.lastMessage());
    // A cached summary wins over the first prompt in the file. For s2 the cached text starts with
    // "/" and counts as a command, so the transcript is read and its first prompt used instead.
    EXPECT_EQ(summaries.at(QStringLiteral("s1")), QStringLiteral("Summary one"));
    EXPECT_EQ(summaries.at(QStringLiteral("s2")), QStringLiteral("first prompt two"));
    // No first prompt either: the command summary is better than nothing.
    EXPECT_EQ(summaries.at(QStringLiteral("s3")), QStringLiteral("/clear"));
}

TEST(ClaudeProject, MalformedSessionCachesGiveNoSummaries)
{
    const Home home;
    const QString path = home.folder(QStringLiteral("-p")) + QStringLiteral("/.session_cache.json");
    // Each document goes wrong at another level: no JSON, no object at the top, no entries,
    // entries as a list, an entry that is no object, and an empty file. Like a missing file, each
    // reads as an empty cache.
    const QByteArray documents[] = {
        "not json", "[1]", R"({"version":1})", R"({"entries":[1]})", R"({"entries":{"a":"b"}})", "",
    };
    for (const auto &document : documents) {
        SCOPED_TRACE(document.constData());
        writeFile(path, document);
        EXPECT_TRUE(ClaudeProject::readSessionCache(path).isEmpty());
    }
    EXPECT_TRUE(ClaudeProject::readSessionCache(path + QStringLiteral(".missing")).isEmpty());
}

// A FIFO would block a reading open forever, and with it the whole load; a huge file would cost its size in
// memory twice over. Both read as no cache.
TEST(ClaudeProject, SessionCachesThatAreNoFilesOrTooLargeAreAbsent)
{
    const Home home;
    const QString folder = home.folder(QStringLiteral("-p"));
    const QString transcript = folder + QStringLiteral("/s1.jsonl");
    writeFile(transcript, userLine("first prompt"));
    const QString cache = folder + QStringLiteral("/.session_cache.json");
    // Nothing ever writes to this FIFO, so the scan has to see that it is no regular file before
    // opening it. The session is still listed, with its first prompt.
    ASSERT_EQ(::mkfifo(QFile::encodeName(cache).constData(), 0600), 0);
    const auto sessions = ClaudeProject(folder).scanSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions.front().lastMessage(), QStringLiteral("first prompt"));

    // The FIFO has to go first: writeFile() would otherwise open it for writing and wait for a
    // reader that never comes.
    ASSERT_TRUE(QFile::remove(cache));
    const QByteArray document = R"({"entries":{")" + transcript.toUtf8() + R"(":{"last_user_content":"Summary"}}})";
    writeFile(cache, document);
    // The same document is read fine while small. Spaces after a JSON value are legal, so the
    // empty result below can come only from the size.
    EXPECT_EQ(ClaudeProject::readSessionCache(cache).value(transcript), QStringLiteral("Summary"));
    writeFile(cache, document + QByteArray(5 * 1024 * 1024, ' '));
    EXPECT_TRUE(ClaudeProject::readSessionCache(cache).isEmpty());
}

TEST(ClaudeProject, SessionsAreNewestFirstAndOnlyLowerCaseJsonl)
{
    const Home home;
    const QString folder = home.folder(QStringLiteral("-p"));
    writeFile(folder + QStringLiteral("/old.jsonl"), userLine("a"));
    writeFile(folder + QStringLiteral("/new.jsonl"), userLine("b"));
    writeFile(folder + QStringLiteral("/upper.JSONL"), userLine("c"));
    writeFile(folder + QStringLiteral("/x.jsonl.bak"), userLine("d"));
    writeFile(folder + QStringLiteral("/old/subagents/agent-1.jsonl"), userLine("e"));
    // Only these two get old dates. The upper-case file, the backup and the sub-agent transcript
    // keep their fresh ones and would lead the list if they were taken for sessions.
    setModified(folder + QStringLiteral("/old.jsonl"), 1000);
    setModified(folder + QStringLiteral("/new.jsonl"), 2000);

    QStringList ids;
    for (const auto &session : ClaudeProject(folder).scanSessions())
        ids << session.id();
    EXPECT_EQ(ids, QStringList({"new", "old"}));
    // A folder that does not exist scans as having no sessions.
    EXPECT_TRUE(ClaudeProject(folder + QStringLiteral("/missing")).scanSessions().empty());
}

TEST(ClaudeProject, FirstPromptSkipsWhatTheUserDidNotType)
{
    EXPECT_EQ(ClaudeProject::firstPrompt(kFixtureHome + "/.claude/projects/" + kDemoFolder + '/' + kSessionB + ".jsonl"),
              QStringLiteral("Add a --verbose flag"));

    const Home home;
    const QString path = home.folder(QStringLiteral("-p")) + QStringLiteral("/s.jsonl");
    // Five lines without a prompt: an assistant's text, a user message that holds a tool result
    // beside its text, one without content, one cut off before its closing brace, and a type in
    // the wrong case.
    writeFile(path, QByteArray(R"({"type":"assistant","message":{"content":"hello"}})") + "\n" +
                        R"({"type":"user","message":{"content":[{"type":"text","text":"a"},{"type":"tool_result","content":"b"}]}})" +
                        "\n" + R"({"type":"user","message":{}})" + "\n" + "{\"type\":\"user\"\n" +
                        R"({"type":"User","message":{"content":"wrong case"}})" + "\n");
    EXPECT_FALSE(ClaudeProject::firstPrompt(path));
    EXPECT_FALSE(ClaudeProject::firstPrompt(path + QStringLiteral(".missing")));

    // Notes of an editor extension are no prompt of their own, nor part of the one that follows.
    writeFile(path,
              QByteArray(R"({"type":"user","message":{"content":[{"type":"text","text":"<ide_selection>lines 1-2</ide_selection>"}]}})") +
                  "\n" +
                  R"({"type":"user","message":{"content":[{"type":"text","text":" <ide_opened_file>a.c</ide_opened_file>"},{"type":"text","text":"Why?"}]}})" +
                  "\n");
    // The first message consists only of a note and is skipped whole. In the second, the block
    // with the note is dropped and "Why?" is left alone, without the note or its leading space.
    EXPECT_EQ(ClaudeProject::firstPrompt(path), QStringLiteral("Why?"));

    // Only the first 512 KiB are read: a prompt after them is not found.
    const QByteArray padding = userLine("", R"("padding":")" + QByteArray(600 * 1024, 'x') + "\",");
    writeFile(path, padding + userLine("too late"));
    EXPECT_FALSE(ClaudeProject::firstPrompt(path));
}

TEST(ClaudeProject, SyntheticPrompts)
{
    struct Case {
        const char *text;
        bool synthetic;
    };
    // Only the start of the text counts, after leading white space, and case matters. That is why
    // "Caveat:" inside a sentence and "caveat:" in lower case are still taken as typed by the
    // user.
    const Case cases[] = {
        {"<task-notification>x", true},
        {" \t\r\n[Request interrupted by user]", true},
        {"Caveat: local commands", true},
        {"caveat: lower case", false},
        {"Please read the Caveat: section", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ClaudeProject::isSyntheticPrompt(QString::fromUtf8(c.text)), c.synthetic);
    }
}

TEST(ClaudeProject, FirstPromptCacheKeepsFoundPromptsAndMissesUntilTheFileChanges)
{
    const Home home;
    const QString path = home.folder(QStringLiteral("-p")) + QStringLiteral("/s.jsonl");
    writeFile(path, userLine("/help"));
    // The date comes from the caller, not from the file, so the test decides when the file counts
    // as changed. The command gives no prompt, and this miss is remembered under date 1000.
    EXPECT_FALSE(ClaudeProject::cachedFirstPrompt(path, Date(1000)));
    writeFile(path, userLine("real prompt"), QIODevice::Append);
    EXPECT_FALSE(ClaudeProject::cachedFirstPrompt(path, Date(1000))); // same date: the miss holds
    EXPECT_EQ(ClaudeProject::cachedFirstPrompt(path, Date(2000)), QStringLiteral("real prompt"));
    writeFile(path, userLine("rewritten"));
    // A prompt once found is kept even under a newer date and after the file was replaced; only
    // misses are tried again when the date changes.
    EXPECT_EQ(ClaudeProject::cachedFirstPrompt(path, Date(3000)), QStringLiteral("real prompt"));
}

TEST(ClaudeProjectFolderCache, HitsWithinTheLifetimeOfAnUnchangedStamp)
{
    // Both the folder's stamp and the current time are passed in, so expiry is tested without
    // waiting. The arguments are the folder, its stamp and the time now, in that order.
    ClaudeProject::FolderCache cache;
    const QString folder = QStringLiteral("/h/.claude/projects/-a");
    const std::vector<Agent::Session> sessions = {
        Agent::Session(std::nullopt, QStringLiteral("s"), folder + "/s.jsonl", QStringLiteral("-a"), Date(5),
                       Agent::ProviderType::Claude)};
    EXPECT_FALSE(cache.sessions(folder, Date(1), Date(100)));
    cache.store(folder, Date(1), Date(100), sessions);
    // Stored at 100 and read at 399.9, the entry is 299.9 seconds old and still valid; at exactly
    // 300 it no longer is.
    EXPECT_EQ(cache.sessions(folder, Date(1), Date(399.9)), sessions);
    EXPECT_FALSE(cache.sessions(folder, Date(1), Date(400)));  // 300 seconds old
    EXPECT_FALSE(cache.sessions(folder, Date(2), Date(101)));  // the folder changed
    EXPECT_EQ(cache.sessions(folder, Date(1), Date(101)), sessions); // a stale entry stays until replaced
}

TEST(ClaudeProjectFolderCache, ChangedPathsMarkTheirProjectFolderOnce)
{
    const QString folder = QStringLiteral("/h/.claude/projects/-a");
    const QString work = QStringLiteral("/h/.claude-work/projects/-b");
    struct Case {
        const char *name;
        QString changed;
        QString marked; // empty: nothing
    };
    const Case cases[] = {
        {"transcript", folder + "/s.jsonl", folder},
        {"deep inside", folder + "/s/subagents/agent-1.jsonl", folder},
        {"the folder itself", folder, folder},
        {"another .claude folder", work + "/s.jsonl", work},
        {"no .claude before projects", QStringLiteral("/h/other/projects/-a/s.jsonl"), QString()},
        {"the projects folder", QStringLiteral("/h/.claude/projects"), QString()},
        {"not under projects", QStringLiteral("/h/.claude/history.jsonl"), QString()},
    };
    const QString all[] = {folder, work};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ClaudeProject::FolderCache cache;
        // Both folders are filled for each case, so the test also shows that the folder which did
        // not change keeps its entry. In the cases with an empty "marked" both must survive.
        for (const auto &path : all)
            cache.store(path, Date(1), Date(100), {});
        const QString changed[] = {c.changed};
        cache.invalidate(changed);
        for (const auto &path : all) {
            const bool marked = path == c.marked;
            // The stored lists are empty, so has_value() is what tells a hit from a miss.
            EXPECT_EQ(cache.sessions(path, Date(1), Date(101)).has_value(), !marked) << path.toStdString();
            // A mark causes a single miss and the old entry then answers again. Whoever gets that
            // miss has to rescan and store the result, or later lookups serve the outdated list.
            EXPECT_TRUE(cache.sessions(path, Date(1), Date(102))); // the miss cleared the mark
        }
    }
}

TEST(ClaudeProjectFolderCache, LoadSessionsRescansOnlyAfterTheWatcherReportsAChange)
{
    const Home home;
    const QString folder = home.folder(QStringLiteral("-p"));
    writeFile(folder + QStringLiteral("/one.jsonl"), userLine("a"));
    // Writing the transcript moved the folder's date, so it is pinned afterwards. The cached list
    // is tied to this stamp.
    setModified(folder, 1000);
    const Agent::Project project = makeClaudeProject(QStringLiteral("-p"), QStringLiteral("/p"), folder, {}, false);
    ASSERT_EQ(project.loadSessions().size(), 1u);

    // A new transcript the folder's date does not show: the cached list still answers.
    writeFile(folder + QStringLiteral("/two.jsonl"), userLine("b"));
    // Put back to the same stamp, so the folder looks unchanged although it now holds two
    // transcripts.
    setModified(folder, 1000);
    EXPECT_EQ(project.loadSessions().size(), 1u);

    const QString changed[] = {folder + QStringLiteral("/two.jsonl")};
    // The project reads through the shared cache, so a mark set here reaches it. It forces a
    // rescan although the stamp is the same as before.
    ClaudeProject::FolderCache::shared().invalidate(changed);
    EXPECT_EQ(project.loadSessions().size(), 2u);
}

TEST(ClaudeProject, LoadsMessagesOfAWholeTranscriptOrFails)
{
    const auto projects = projectsById(kFixtureHome);
    const Agent::Project &demo = projects.at(kDemoFolder);
    const QString path = kFixtureHome + "/.claude/projects/" + kDemoFolder + '/' + kSessionA + ".jsonl";
    const Agent::Session session(std::nullopt, kSessionA, path, kDemoFolder, Date(), Agent::ProviderType::Claude);
    const auto messages = demo.loadMessages(session);
    ASSERT_TRUE(messages);
    EXPECT_EQ(messages->size(), 9u);

    // Session objects can be built for paths that do not exist; the missing file shows only on
    // loading, as an error and not as an empty list.
    const Agent::Session missing(std::nullopt, QStringLiteral("x"), path + QStringLiteral(".gone"), kDemoFolder, Date(),
                                 Agent::ProviderType::Claude);
    const auto failed = demo.loadMessages(missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ReadError::Code::NotFound);
}

TEST(ClaudeProject, MakesProjectsForTheLoader)
{
    const std::vector<Agent::Session> sessions = {Agent::Session(std::nullopt, QStringLiteral("s"), QStringLiteral("/d/s.jsonl"),
                                                                 QStringLiteral("-d"), Date(1), Agent::ProviderType::Claude)};
    // None of these folders exist: making a project stores what it is given and needs nothing on
    // disk. The sessions passed in are kept, along with the flag that says they are loaded.
    const auto project = makeClaudeProject(QStringLiteral("-d"), QStringLiteral("/d"), QStringLiteral("/h/.claude/projects/-d"),
                                           sessions, true);
    EXPECT_EQ(project.id, QStringLiteral("-d"));
    EXPECT_EQ(project.path, QStringLiteral("/d"));
    EXPECT_EQ(project.sessions, sessions);
    EXPECT_TRUE(project.sessionsLoaded);
    ASSERT_TRUE(project.readerAs<ClaudeProject>());
    EXPECT_EQ(project.readerAs<ClaudeProject>()->directoryPath(), QStringLiteral("/h/.claude/projects/-d"));
}

} // namespace
} // namespace kestrune
