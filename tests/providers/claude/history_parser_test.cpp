/*
 * Checks how history lines turn into projects and sessions, first by folding bytes straight into a
 * map, then by parsing a history file under a temporary home. The parse tests write the file,
 * parse, change it and parse again. `HistoryParser::parse` keeps state between calls, so the order
 * of writes, removals and parses is itself under test: a parse moved or dropped changes what the
 * next one starts from.
 */
#include "providers/claude/history_parser.h"

#include "base/json.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace kestrune {
namespace {

using HistoryParser::ProjectSnapshot;
using HistoryParser::SessionInfo;

// Builds one newline-ended history line. The strings go in unescaped, so a quote or backslash
// would break the JSON; malformed lines are spelled out in the tests instead. A null sessionId
// leaves the field out altogether.
QByteArray line(const char *display, qint64 timestamp, const char *project, const char *sessionId)
{
    QByteArray text = R"({"display":")" + QByteArray(display) + R"(","pastedContents":{},"timestamp":)" +
                      QByteArray::number(timestamp) + R"(,"project":")" + project + '"';
    if (sessionId)
        text += R"(,"sessionId":")" + QByteArray(sessionId) + '"';
    return text + "}\n";
}

// A temporary home that is deleted with the object. QFile does not create parent folders, so
// .claude must exist before the first write. The history file is not created here, which lets a
// fresh object stand for a home without history.
class HistoryFile {
public:
    HistoryFile() { QDir(m_home.path()).mkpath(QStringLiteral(".claude")); }

    [[nodiscard]] QString home() const { return m_home.path(); }
    [[nodiscard]] QString path() const { return m_home.filePath(QStringLiteral(".claude/history.jsonl")); }

    // Truncation empties the existing file in place instead of replacing it. A failed assert
    // returns from this helper alone: the test is marked failed, but its caller runs on.
    void write(const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::Truncate) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | mode));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    void append(const QByteArray &bytes) const { write(bytes, QIODevice::Append); }

private:
    QTemporaryDir m_home;
};

QHash<QString, ProjectSnapshot> folded(const QByteArray &bytes)
{
    QHash<QString, ProjectSnapshot> projects;
    HistoryParser::fold(bytes, projects);
    return projects;
}

TEST(HistoryParser, EncodedIdReplacesOnlySlashes)
{
    EXPECT_EQ(HistoryParser::encodedId(QStringLiteral("/Users/a/b.c")), QStringLiteral("-Users-a-b.c"));
    EXPECT_EQ(HistoryParser::encodedId(QStringLiteral("/home/me/my_app v2")), QStringLiteral("-home-me-my_app v2"));
}

// The first display that is no slash command sticks; until one arrives, each later command
// replaces the one before. With /clear, first, /compact, second, the shown text goes from /clear
// to first and stays there.
TEST(HistoryParser, SessionShowsItsFirstPromptThatIsNotACommand)
{
    struct Case {
        const char *name;
        std::vector<const char *> displays;
        const char *shown;
    };
    const Case cases[] = {
        {"command, then prompt", {"/clear", "fix the build"}, "fix the build"},
        {"prompt, then command", {"fix the build", "/compact"}, "fix the build"},
        {"two prompts", {"fix the build", "and the tests"}, "fix the build"},
        {"only commands: the latest", {"/clear", "/model"}, "/model"},
        {"command between prompts", {"/clear", "first", "/compact", "second"}, "first"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        qint64 stamp = 100;
        for (const char *display : c.displays)
            bytes += line(display, stamp++, "/p", "s1");
        const auto projects = folded(bytes);
        ASSERT_TRUE(projects.contains(QStringLiteral("/p")));
        const auto session = projects[QStringLiteral("/p")].sessions.value(QStringLiteral("s1"));
        EXPECT_EQ(session.display, QString::fromUtf8(c.shown));
        // The loop leaves stamp one past the last line: two displays get 100 and 101, stamp ends
        // at 102, and 101 is expected. The time moves on even when the shown text does not.
        EXPECT_EQ(session.timestamp, stamp - 1);
    }
}

TEST(HistoryParser, FoldSkipsLinesThatDoNotDecodeOrLackASession)
{
    const QByteArray bytes = line("kept", 10, "/p", "s1")              //
                             + line("no session", 99, "/p", nullptr)     // not even the project's stamp
                             + line("no session", 99, "/q", nullptr)     // nor a project of its own
                             + R"({"display":"x","timestamp":"12","project":"/p","sessionId":"s2"})" "\n"
                             + R"({"display":"x","timestamp":12.5,"project":"/p","sessionId":"s2"})" "\n"
                             + R"({"timestamp":12,"project":"/p","sessionId":"s2"})" "\n"
                             + R"({"display":"x","timestamp":12,"project":"/p","sessionId":7})" "\n"
                             + "{\"display\":\"trunc\n"
                             + "\n"
                             + line("later, older stamp", 5, "/p", "s1");
    const auto projects = folded(bytes);
    ASSERT_EQ(projects.size(), 1);
    const auto &project = projects[QStringLiteral("/p")];
    EXPECT_EQ(project.path, QStringLiteral("/p"));
    EXPECT_EQ(project.encodedId, QStringLiteral("-p"));
    // The project keeps the largest stamp of its accepted lines: 10 from the first, not lowered by
    // the later 5. A 99 here would mean that a line without a session had been counted.
    EXPECT_EQ(project.maxTimestamp, 10);
    ASSERT_EQ(project.sessions.size(), 1);
    // The stamp is the last line's, not the largest.
    EXPECT_EQ(project.sessions.value(QStringLiteral("s1")), (SessionInfo{QStringLiteral("kept"), 5}));
}

TEST(HistoryParser, FoldKeepsSessionsApartAcrossInterleavedProjects)
{
    const auto projects = folded(line("a1", 1, "/a", "s1") + line("b1", 2, "/b", "s2") + line("a2", 3, "/a", "s3") +
                                 line("b2", 4, "/b", "s1") + line("a3", 5, "/a", "s1"));
    ASSERT_EQ(projects.size(), 2);
    const auto &a = projects[QStringLiteral("/a")];
    const auto &b = projects[QStringLiteral("/b")];
    EXPECT_EQ(a.sessions.value(QStringLiteral("s1")), (SessionInfo{QStringLiteral("a1"), 5}));
    EXPECT_EQ(a.sessions.value(QStringLiteral("s3")), (SessionInfo{QStringLiteral("a2"), 3}));
    EXPECT_EQ(b.sessions.value(QStringLiteral("s2")), (SessionInfo{QStringLiteral("b1"), 2}));
    // A session id is looked up per project: the same id under /b is another entry.
    EXPECT_EQ(b.sessions.value(QStringLiteral("s1")), (SessionInfo{QStringLiteral("b2"), 4}));
    EXPECT_EQ(a.maxTimestamp, 5);
    EXPECT_EQ(b.maxTimestamp, 4);
}

TEST(HistoryParser, ParseOrdersProjectsNewestFirst)
{
    const HistoryFile history;
    history.write(line("x", 30, "/old", "s1") + line("x", 50, "/new", "s2") + line("x", 40, "/mid", "s3") +
                  line("x", 10, "/old", "s1"));
    const auto parsed = HistoryParser::parse(history.home());
    EXPECT_EQ(parsed.paths, (QStringList{"/new", "/mid", "/old"}));
    EXPECT_EQ(parsed.projects.size(), 3);
    // /old has stamps 30 and then 10. Its place in the order would be last with either, so this
    // check is what shows that the largest is kept.
    EXPECT_EQ(parsed.projects.value(QStringLiteral("/old")).maxTimestamp, 30);
}

TEST(HistoryParser, MissingFileGivesNothingAndLaterReadsFromTheStart)
{
    const HistoryFile history;
    const auto missing = HistoryParser::parse(history.home());
    EXPECT_TRUE(missing.projects.isEmpty());
    EXPECT_TRUE(missing.paths.isEmpty());

    history.write(line("hello", 1, "/p", "s1"));
    const auto parsed = HistoryParser::parse(history.home());
    EXPECT_EQ(parsed.paths, QStringList{"/p"});

    // Gone again: the state is dropped, so a new file is read whole, not from the old offset.
    QFile::remove(history.path());
    // This parse has to run while the file is gone, since that is when the state is dropped. The
    // old and new lines are equally long, so the size alone would not reveal the new file.
    EXPECT_TRUE(HistoryParser::parse(history.home()).projects.isEmpty());
    history.write(line("again", 2, "/q", "s2"));
    EXPECT_EQ(HistoryParser::parse(history.home()).paths, QStringList{"/q"});
}

TEST(HistoryParser, ParseFoldsOnlyWhatWasAppended)
{
    const HistoryFile history;
    QByteArray first;
    for (int i = 0; i < 20; ++i)
        first += line("prompt", 100 + i, "/p", "s1");
    history.write(first);
    EXPECT_EQ(HistoryParser::parse(history.home()).projects.value(QStringLiteral("/p")).maxTimestamp, 119);

    // Change bytes that the cursor's fingerprint does not sample (same length, same inode): a reader that
    // went back over the old lines would now see another project.
    const qsizetype hidden = first.indexOf("\"/p\"", first.size() / 4);
    // Each line is 89 bytes, 1780 in all. The search starts at 445, the beginning of the sixth
    // line, and finds the project at 511. These guards keep the four changed bytes past byte 64
    // and more than 32 bytes before the middle; a change to the line format or count can break
    // that.
    ASSERT_GT(hidden, 64);
    ASSERT_LT(hidden + 4, first.size() / 2 - 32);
    {
        // ReadWrite does not truncate, so the other bytes stay as they were. The block closes the
        // file, which flushes the edit before the next parse.
        QFile file(history.path());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(hidden));
        ASSERT_EQ(file.write("\"/x\""), 4);
    }

    // The last line is still being written: not folded until its newline arrives.
    history.append(line("new prompt", 200, "/p", "s2") + line("half", 300, "/p", "s3").chopped(1).left(30));
    auto parsed = HistoryParser::parse(history.home());
    EXPECT_FALSE(parsed.projects.contains(QStringLiteral("/x")));
    auto project = parsed.projects.value(QStringLiteral("/p"));
    EXPECT_EQ(project.maxTimestamp, 200);
    EXPECT_EQ(project.sessions.value(QStringLiteral("s2")), (SessionInfo{QStringLiteral("new prompt"), 200}));
    EXPECT_FALSE(project.sessions.contains(QStringLiteral("s3")));

    // The earlier append stopped after 30 bytes, in the middle of the pastedContents key. This
    // adds the rest with its newline, so s3 appears only if the parser resumes at the start of the
    // unfinished line.
    history.append(line("half", 300, "/p", "s3").mid(30));
    parsed = HistoryParser::parse(history.home());
    project = parsed.projects.value(QStringLiteral("/p"));
    EXPECT_EQ(project.maxTimestamp, 300);
    EXPECT_EQ(project.sessions.size(), 3);
    EXPECT_EQ(project.sessions.value(QStringLiteral("s1")), (SessionInfo{QStringLiteral("prompt"), 119}));
}

TEST(HistoryParser, RewrittenShorterFileStartsOver)
{
    const HistoryFile history;
    history.write(line("long ago", 1, "/old", "s1") + line("and more", 2, "/old", "s1"));
    EXPECT_EQ(HistoryParser::parse(history.home()).paths, QStringList{"/old"});

    history.write(line("fresh", 3, "/new", "s2"));
    // The new content is one line where there were two, so the old offset lies past its end. Both
    // the position and the projects already folded must be given up.
    const auto parsed = HistoryParser::parse(history.home());
    EXPECT_EQ(parsed.paths, QStringList{"/new"});
    EXPECT_FALSE(parsed.projects.contains(QStringLiteral("/old")));
}

TEST(HistoryParser, AnotherHomeStartsOver)
{
    const HistoryFile first;
    const HistoryFile second;
    first.write(line("one", 1, "/one", "s1"));
    second.write(line("two", 2, "/two", "s2"));
    EXPECT_EQ(HistoryParser::parse(first.home()).paths, QStringList{"/one"});
    EXPECT_EQ(HistoryParser::parse(second.home()).paths, QStringList{"/two"});
    // Going back to the first home must not bring /two along. The two files are equally long, so
    // their size cannot tell them apart.
    EXPECT_EQ(HistoryParser::parse(first.home()).paths, QStringList{"/one"});
}

// The 200 ids are distinct, so a call that returned while another was still folding would show
// fewer sessions. A call that finds nothing new to read must still return the full result. The
// futures are destroyed before `history`, and their destructors wait, so the captured reference
// stays valid.
TEST(HistoryParser, ConcurrentCallsEachSeeTheWholeFile)
{
    const HistoryFile history;
    QByteArray bytes;
    for (int i = 0; i < 200; ++i)
        bytes += line("prompt", i, "/p", QByteArray::number(i).constData());
    history.write(bytes);
    std::vector<std::future<HistoryParser::Parsed>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return HistoryParser::parse(history.home()); }));
    for (auto &call : calls)
        EXPECT_EQ(call.get().projects.value(QStringLiteral("/p")).sessions.size(), 200);
}

} // namespace
} // namespace kestrune
