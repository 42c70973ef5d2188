#include "model/agent.h"

#include "fixture_home.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>

namespace kestrune {
namespace {

using Agent::ProviderType;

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

    const test::FixtureHome home;
    const auto before = test::filesUnder(home.path());
    const test::DumpRun run = test::runDump({QStringLiteral("--home"), home.path(), QStringLiteral("--load-all")});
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
