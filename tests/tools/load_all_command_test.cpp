/*
 * Runs the built dump tool with --load-all and --list and checks its exit code, its JSON and its
 * error text. The fixture home is first loaded as it stands, with a file listing taken before and
 * after to show that nothing was written. Later tests damage some stores, or give a home path that
 * is not valid UTF-8, to see that the tool names what it could not read. Each test builds its own
 * home, so the damage does not reach the others.
 */
#include "model/agent.h"

#include "fixture_home.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {
namespace {

using Agent::ProviderType;

TEST(LoadAllCommand, ListsAndLoadsEveryKindOfTheFixtureHomeWithoutWritingToIt)
{
    // The totals one kind has to report. In the map below std::nullopt stands for a kind that must
    // be missing from the output altogether, not one listed with zeros.
    struct Expected {
        qint64 sessions;
        qint64 messages;
    };
    // Claude Code and Codex keep a few more sessions there, for their own tests. The two kinds that no agent
    // store stands behind have no provider, so the tool never reports them.
    const std::map<ProviderType, std::optional<Expected>> expected{
        {ProviderType::Claude, Expected{3, 17}},   {ProviderType::Openai, Expected{4, 7}},
        {ProviderType::Gemini, Expected{1, 2}},    {ProviderType::Opencode, Expected{1, 2}},
        {ProviderType::Aider, Expected{1, 2}},     {ProviderType::Amazonq, Expected{1, 2}},
        {ProviderType::Antigravity, Expected{1, 2}}, {ProviderType::Cline, Expected{1, 2}},
        {ProviderType::Codebuddy, Expected{1, 2}}, {ProviderType::ContinueDev, Expected{1, 2}},
        {ProviderType::Copilot, Expected{1, 2}},   {ProviderType::Crush, Expected{1, 2}},
        {ProviderType::Cursor, Expected{1, 2}},    {ProviderType::Forge, Expected{1, 2}},
        {ProviderType::Goose, Expected{1, 2}},     {ProviderType::Grok, Expected{1, 2}},
        {ProviderType::Kimi, Expected{1, 2}},      {ProviderType::Kiro, Expected{1, 2}},
        {ProviderType::Openhands, Expected{1, 2}}, {ProviderType::Openinterpreter, std::nullopt},
        {ProviderType::Pearai, Expected{1, 2}},    {ProviderType::Qwen, Expected{1, 2}},
        {ProviderType::Unknown, std::nullopt},
    };

    const test::FixtureHome home;
    // Has to be taken before the tool starts: it is the state that the listing after the run is
    // compared with.
    const auto before = test::filesUnder(home.path());
    const test::DumpRun run = test::runDump({QStringLiteral("--home"), home.path(), QStringLiteral("--load-all")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, QByteArray());
    EXPECT_EQ(test::changedFiles(before, test::filesUnder(home.path())), QStringList());

    const QJsonObject kinds = QJsonDocument::fromJson(run.output).object().value(QLatin1String("kinds")).toObject();
    SCOPED_TRACE(run.output.toStdString());
    // Goes through the program's own list of kinds rather than the map, so a kind added there
    // without an entry above stops the test at the assertion instead of being passed over.
    for (const ProviderType kind : Agent::allProviderTypes()) {
        const QString name = rawValue(kind);
        SCOPED_TRACE(name.toStdString());
        const auto wanted = expected.find(kind);
        ASSERT_NE(wanted, expected.end()) << "a kind without a fixture";
        const QJsonObject totals = kinds.value(name).toObject();
        if (!wanted->second) {
            EXPECT_FALSE(kinds.contains(name));
            continue;
        }
        EXPECT_EQ(totals.value(QLatin1String("sessions")).toInteger(), wanted->second->sessions);
        // The default of -1 makes a missing field fail, where the usual 0 would pass for "none
        // failed". Sessions and messages need no such default, since the totals expected of them
        // are above zero.
        EXPECT_EQ(totals.value(QLatin1String("failed")).toInteger(-1), 0);
        EXPECT_EQ(totals.value(QLatin1String("messages")).toInteger(), wanted->second->messages);
    }
}

TEST(ListCommand, NamesTheStorePartsItCouldNotRead)
{
    const test::FixtureHome home;
    const QString cline = home.path() + "/.config/Code/User/globalStorage/saoudrizwan.claude-dev/state/taskHistory.json";
    const QString crush = home.path() + "/.crush/crush.db";
    const QString continueIndex = home.path() + "/.continue/sessions/sessions.json";
    // Each store is broken in another way: this JSON ends in the middle of an object, the next
    // file holds 5000 bytes of plain text (25 times 200) where a database belongs, and the last is
    // well-formed JSON but an object instead of a list.
    test::writeFile(cline, R"([{"id":"1741942800000","ts":17419)");
    test::writeFile(crush, QByteArray("not a database, only text").repeated(200));
    test::writeFile(continueIndex, R"({"not":"a list"})");

    const test::DumpRun run = test::runDump({QStringLiteral("--home"), home.path(), QStringLiteral("--list")});
    // Unreadable parts do not fail the run: they are reported within the JSON, and the exit code
    // stays 0.
    EXPECT_EQ(run.exitCode, 0);
    SCOPED_TRACE(run.output.toStdString());
    const QJsonObject output = QJsonDocument::fromJson(run.output).object();
    // Being sorted by kind, the map compares equal whatever order the tool reports the parts in.
    std::map<QString, QString> unreadable; // kind, path
    for (const auto &entry : output.value(QLatin1String("unreadable")).toArray()) {
        const QJsonObject report = entry.toObject();
        EXPECT_FALSE(report.value(QLatin1String("error")).toString().isEmpty());
        unreadable.emplace(report.value(QLatin1String("kind")).toString(), report.value(QLatin1String("path")).toString());
    }
    EXPECT_EQ(unreadable, (std::map<QString, QString>{{QStringLiteral("cline"), cline},
                                                      {QStringLiteral("crush"), crush},
                                                      {QStringLiteral("continue"), continueIndex}}));
    // Everything else is still listed.
    const QJsonObject kinds = output.value(QLatin1String("kinds")).toObject();
    // A kind whose store could not be read is left out here, so that it cannot be taken for one
    // without sessions.
    EXPECT_FALSE(kinds.contains(QLatin1String("cline")));
    EXPECT_TRUE(kinds.contains(QLatin1String("gemini")));
}

// Decoded as text, a path that is not valid UTF-8 names another folder: the tool says what is wrong with it
// rather than calling it missing, whether --home or KESTRUNE_HOME gave it, and reads nothing.
TEST(ListCommand, SaysWhyAHomeWhosePathIsNotTextCannotBeRead)
{
    const QTemporaryDir folder;
    // The byte 0xff occurs nowhere in valid UTF-8. The path is kept as bytes from here on, because
    // a QString could not carry that byte through to the file system unchanged.
    const QByteArray odd = QFile::encodeName(folder.path()) + "/h\xff";
    // Made with the system call, as QDir takes its paths as QString.
    ASSERT_EQ(::mkdir(odd.constData(), 0700), 0);
    // QProcess takes arguments and variables as text: a shell makes the odd byte.
    const char *scripts[] = {
        R"sh(exec "$0" --home "$(printf '%s/h\377' "$1")" --list)sh",
        R"sh(KESTRUNE_HOME="$(printf '%s/h\377' "$1")" exec "$0" --list)sh",
    };
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        QProcess dump;
        // After -c and the script, sh takes the next argument as $0, here the tool, and the one
        // after it as $1, the folder. In printf, octal \377 is the 0xff of the folder made above.
        // With exec the tool replaces the shell, so the exit code and both streams are its own.
        dump.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(script),
                                               QStringLiteral(KESTRUNE_DUMP), folder.path()});
        ASSERT_TRUE(dump.waitForFinished(60'000));
        EXPECT_EQ(dump.exitCode(), 1);
        // The whole error output is compared. The odd byte is expected as the four characters
        // \xff, which keeps the message itself valid text.
        EXPECT_EQ(dump.readAllStandardError().toStdString(),
                  ("kestrune-dump: the home folder " + folder.path()
                   + "/h\\xff cannot be read: its path is not valid UTF-8\n")
                      .toStdString());
        // Nothing may be listed: an empty list would read as a home without sessions.
        EXPECT_TRUE(dump.readAllStandardOutput().isEmpty());
    }
    // The folder's removal walks names as text and would leave it behind.
    EXPECT_EQ(::rmdir(odd.constData()), 0);
}

} // namespace
} // namespace kestrune
