/*
 * Runs the built dump tool with --search over the fixture home, keeping the index in a folder
 * given by --index. One test searches twice with the same arguments, so that the first run builds
 * the index and the second answers from it; the other gives index folders that cannot be used and
 * checks the reason reported.
 */
#include "fixture_home.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace Qt::StringLiterals;

TEST(SearchCommand, IndexesEveryKindAndFindsTheQueryWithoutWritingToTheHome)
{
    const test::FixtureHome home;
    // The index lies outside the home, so its files do not count as changes to the home.
    const QTemporaryDir index;
    const auto before = test::filesUnder(home.path());
    const QStringList arguments{u"--home"_s, home.path(), u"--index"_s, index.path(), u"--search"_s, u"VERBOSE"_s};
    const test::DumpRun first = test::runDump(arguments);
    ASSERT_EQ(first.exitCode, 0) << first.errors.toStdString();
    EXPECT_EQ(test::changedFiles(before, test::filesUnder(home.path())), QStringList());
    EXPECT_TRUE(QFile::exists(index.filePath(u"manifest.json"_s)));

    const QJsonObject result = QJsonDocument::fromJson(first.output).object();
    SCOPED_TRACE(first.output.toStdString());
    EXPECT_EQ(result.value("failed"_L1).toInteger(-1), 0);
    // A lower bound: the fixture home has 21 kinds with at least one session each, so a smaller
    // number means that a kind was left out.
    EXPECT_GE(result.value("sessions"_L1).toInteger(), 21);
    QStringList kinds;
    for (const auto hit : result.value("hits"_L1).toArray()) {
        kinds << hit.toObject().value("kind"_L1).toString();
        // The query is in capitals while the titles are compared without regard to case, so a hit
        // may spell the word either way.
        EXPECT_TRUE(hit.toObject().value("title"_L1).toString().contains("verbose"_L1, Qt::CaseInsensitive));
    }
    EXPECT_TRUE(kinds.contains(u"claude"_s)) << kinds.join(u',').toStdString();

    // The second run finds the index up to date and answers the same.
    const test::DumpRun second = test::runDump(arguments);
    EXPECT_EQ(QJsonDocument::fromJson(second.output).object().value("hits"_L1),
              result.value("hits"_L1));
}

TEST(SearchCommand, SaysWhatIsWrongWithTheIndexFolder)
{
    const test::FixtureHome home;
    const QTemporaryDir root;
    const QString file = root.filePath(u"file"_s);
    QFile(file).open(QIODevice::WriteOnly);
    const QString lockFolder = root.filePath(u"index"_s);
    // A folder takes the lock file's place. Opening it for writing fails even for root, which
    // taking permissions away would not achieve.
    ASSERT_TRUE(QDir().mkpath(lockFolder + u"/lock"_s));
    const struct {
        QString index;
        QString error;
    } cases[] = {
        {file, u"is not a folder"_s},
        {lockFolder, u"cannot open the search index's lock file"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index.toStdString());
        const test::DumpRun run = test::runDump({u"--home"_s, home.path(), u"--index"_s, c.index, u"--search"_s, u"x"_s});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(QString::fromUtf8(run.errors).contains(c.error)) << run.errors.toStdString();
        // A lock file that cannot be opened must not be reported as a lock that someone else
        // holds.
        EXPECT_FALSE(run.errors.contains("another program")) << run.errors.toStdString();
    }
}

} // namespace
} // namespace kestrune
