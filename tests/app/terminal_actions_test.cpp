/*
 * Checks when a failed attempt to open a session in a terminal leads to an alert, and what that
 * alert says. The alerts go to a callback that collects them in a vector, which the test inspects
 * after each reported outcome.
 */
#include "app/terminal_actions.h"

#include "app/desktop_alerts.h"
#include "live/resume_command.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(TerminalActions, WhenNoTerminalOpensAnAlertGivesTheCommandToRunByHand)
{
    const Agent::Project project(QStringLiteral("p"), QStringLiteral("/home/u/app"));
    const Agent::Session codex(std::nullopt, QStringLiteral("abc"), QStringLiteral("/r/abc.jsonl"), QStringLiteral("p"),
                               Date(1), Agent::ProviderType::Openai);
    const Agent::Session gemini(std::nullopt, QStringLiteral("g"), QStringLiteral("/r/g.json"), QStringLiteral("p"),
                                Date(1), Agent::ProviderType::Gemini);
    std::vector<Alert> alerts;
    const auto collect = [&alerts](const Alert &alert) { alerts.push_back(alert); };

    // The vector is never emptied, so the sizes checked are running totals: 0 after this call,
    // then 1, and still 1 at the end.
    reportTerminalOutcome(TerminalFocus::Outcome::Resumed, codex, project, collect);
    EXPECT_TRUE(alerts.empty());
    reportTerminalOutcome(TerminalFocus::Outcome::Failed, codex, project, collect);
    // An ASSERT, because the lines below index the first alert.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, QStringLiteral("No terminal found"));
    EXPECT_TRUE(alerts[0].informative.contains(QStringLiteral("x-terminal-emulator")));
    // The command comes last, after a blank line.
    EXPECT_TRUE(alerts[0].informative.endsWith(QStringLiteral("\n\n") + *ResumeCommand::commandLine(codex, project)));
    // Nothing resumes it, so no terminal was missing: the bell alone.
    reportTerminalOutcome(TerminalFocus::Outcome::Failed, gemini, project, collect);
    EXPECT_EQ(alerts.size(), 1u);
}

} // namespace
} // namespace kestrune
