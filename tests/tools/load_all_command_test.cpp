#include "model/agent.h"

#include "kestrune_fixtures.h"

#include "../providers/database_fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

namespace kestrune {
namespace {

using Agent::ProviderType;

// The fixture home as an agent would have left it. Databases are kept as SQL text: each "NAME.sql" becomes
// the database NAME beside it. "@HOME@" stands for the home's own path, which some stores record.
class FixtureHome {
public:
    FixtureHome()
    {
        const QString source = QStringLiteral(KESTRUNE_FIXTURES "/home");
        QDirIterator walk(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QString from = walk.next();
            const QString to = m_folder.filePath(from.sliced(source.size() + 1));
            QFile file(from);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << from.toStdString();
            QByteArray bytes = file.readAll();
            bytes.replace("@HOME@", path().toUtf8());
            if (to.endsWith(QLatin1String(".sql")))
                makeDatabase(to.chopped(4), bytes);
            else
                test::writeFile(to, bytes);
        }
    }

    [[nodiscard]] QString path() const { return m_folder.path(); }

private:
    static void makeDatabase(const QString &path, const QByteArray &script)
    {
        test::writeFile(path, {});
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        // Nothing here needs to survive a crash: no waiting for the disk after each statement.
        const QByteArray transaction = "PRAGMA synchronous = OFF;\n" + script;
        char *error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, transaction.constData(), nullptr, nullptr, &error), SQLITE_OK)
            << path.toStdString() << ": " << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    QTemporaryDir m_folder;
};

struct DumpRun {
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

DumpRun runDump(const QStringList &arguments)
{
    QProcess dump;
    dump.start(QStringLiteral(KESTRUNE_DUMP), arguments);
    EXPECT_TRUE(dump.waitForFinished(60'000)) << dump.errorString().toStdString();
    return {dump.exitStatus() == QProcess::NormalExit ? dump.exitCode() : -1, dump.readAllStandardOutput(),
            dump.readAllStandardError()};
}

TEST(LoadAllCommand, ListsAndLoadsEveryKindOfTheFixtureHomeWithoutWritingToIt)
{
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

    const FixtureHome home;
    const auto before = test::filesUnder(home.path());
    const DumpRun run = runDump({QStringLiteral("--home"), home.path(), QStringLiteral("--load-all")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, QByteArray());
    EXPECT_EQ(test::changedFiles(before, test::filesUnder(home.path())), QStringList());

    const QJsonObject kinds = QJsonDocument::fromJson(run.output).object().value(QLatin1String("kinds")).toObject();
    SCOPED_TRACE(run.output.toStdString());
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
        EXPECT_EQ(totals.value(QLatin1String("failed")).toInteger(-1), 0);
        EXPECT_EQ(totals.value(QLatin1String("messages")).toInteger(), wanted->second->messages);
    }
}

} // namespace
} // namespace kestrune
