/*
 * Checks which commands TerminalLauncher would try for a script and in what order, using a lookup
 * function in place of the real search for programs, so no terminal is started.
 */
#include "platform/terminal_launcher.h"

#include <QSet>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using TerminalLauncher::Launch;

TEST(TerminalLauncher, TriesTheUsersTerminalThenTheSystemsThenKnownOnes)
{
    const QSet<QString> installed{"x-terminal-emulator", "foot", "wezterm", "gnome-terminal"};
    // An absolute path is taken as found; a bare name resolves only if it is in the set.
    const auto find = [&](const QString &name) -> std::optional<QString> {
        if (name.startsWith(u'/'))
            return name;
        return installed.contains(name) ? std::optional(QStringLiteral("/usr/bin/") + name) : std::nullopt;
    };
    const QString script = QStringLiteral("/run/user/1/kestrune/kestrune-resume-a.command");
    // The set has no order, so this order comes from launches itself, as do the differing
    // arguments before the script.
    const std::vector<Launch> expected{
        {"/opt/term/bin/myterm", {"-e", script}},
        {"/usr/bin/x-terminal-emulator", {"-e", script}},
        {"/usr/bin/gnome-terminal", {"--", script}},
        {"/usr/bin/wezterm", {"start", "--", script}},
        {"/usr/bin/foot", {script}},
    };
    EXPECT_EQ(TerminalLauncher::launches(script, QStringLiteral(" /opt/term/bin/myterm "), find), expected);
    EXPECT_EQ(TerminalLauncher::launches(script, QString(), find).front().executable, "/usr/bin/x-terminal-emulator");
    // When no name resolves, the list is empty, so a caller must not take its front unchecked.
    EXPECT_TRUE(TerminalLauncher::launches(script, QStringLiteral("missing"), [](const QString &) { return std::nullopt; }).empty());
}

} // namespace
} // namespace kestrune
