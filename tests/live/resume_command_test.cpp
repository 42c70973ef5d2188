/*
 * Drives ResumeCommand from one quoted word up to the script a terminal is started with. The steps
 * that only build text come first: quoting, the command line for a session and its project, the
 * script's name and contents. After that, written scripts are run by a real shell, and the files
 * and folders they live in are checked for permissions and planted links. The last test goes the
 * whole way from a session to a started terminal, with a recording program in the terminal's
 * place. Scripts and folders are made below temporary folders.
 */
#include "live/resume_command.h"

#include "../scoped_variable.h"
#include "recording_program.h"
#include "store/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Agent::ProviderType;

// Has the 8-4-4-4-12 form of a UUID, 36 characters long. An id such as "../x" is refused for a
// Claude session below.
constexpr const char *kClaudeId = "5e55a0a1-0000-4000-8000-00000000000a";

// Title, time and the like are fixed here, so that the cases differ only in provider, id and file.
Agent::Session session(ProviderType provider, const QString &id, const QString &file)
{
    return Agent::Session(std::nullopt, id, file, QStringLiteral("p"), Date(1), provider);
}

// Uses lstat, so a link is reported as a link and not as its target; the check after a planted
// link depends on this. If the call fails, the zeroed struct gives mode 0, which matches none of
// the expectations here.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode;
}

TEST(ResumeCommand, QuotesEveryWordForTheShell)
{
    // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote is
    // added and the quoting opens again: 'it' then \' then 's'.
    EXPECT_EQ(ResumeCommand::shellQuoted(u"it's"), QStringLiteral("'it'\\''s'"));
    EXPECT_EQ(ResumeCommand::shellQuoted(u"$(rm -rf ~) `x` \"y\""), QStringLiteral("'$(rm -rf ~) `x` \"y\"'"));
    // An empty word must still be a word. Without the quotes the shell would drop it and the words
    // after it would move up.
    EXPECT_EQ(ResumeCommand::shellQuoted(u""), QStringLiteral("''"));
}

TEST(ResumeCommand, BuildsTheAgentsOwnCommand)
{
    // The apostrophe makes the opencode case check the quoting of the folder as well.
    const Agent::Project project(QStringLiteral("p"), QStringLiteral("/Users/me/app's"));
    const Agent::Project noPath(QStringLiteral("p"), QString());
    // The file name holds a well-formed id, so the two refused Claude cases with this file fail on
    // the session's own id.
    const QString claudeFile = QStringLiteral("/nowhere/.claude/projects/p/") + kClaudeId + QStringLiteral(".jsonl");
    struct Case {
        const char *name;
        Agent::Session session;
        Agent::Project project;
        std::optional<QString> command;
    };
    // The folder follows "cd --", which ends the options, so a folder named -rf is entered and not
    // read as flags. For the sub-agent both values come from its file path: the part before
    // /projects is the configuration folder, and the folder above /subagents is the parent's id,
    // which is resumed in place of agent-a1. The ids ending in a newline have cases of their own
    // because a pattern that ends in a dollar sign can also match just before a last newline.
    const Case cases[] = {
        {"codex", session(ProviderType::Openai, "abc", "/r/abc.jsonl"), Agent::Project("p", "/Users/me/app"),
         "cd -- '/Users/me/app' && codex resume 'abc'"},
        {"opencode", session(ProviderType::Opencode, "ses_4f2a", "/db"), project,
         "cd -- '/Users/me/app'\\''s' && opencode --session 'ses_4f2a'"},
        {"a folder that begins with a dash", session(ProviderType::Openai, "abc", "/r/abc.jsonl"),
         Agent::Project("p", "-rf"), "cd -- '-rf' && codex resume 'abc'"},
        {"no folder", session(ProviderType::Openai, "rollout-2026-01-05T10-00-00-x", "/r.jsonl"), noPath,
         "codex resume 'rollout-2026-01-05T10-00-00-x'"},
        {"claude sub-agent: the parent session",
         session(ProviderType::Claude, "agent-a1", QStringLiteral("/nowhere/.claude/projects/p/") + kClaudeId + "/subagents/agent-a1.jsonl"),
         noPath, QStringLiteral("CLAUDE_CONFIG_DIR='/nowhere/.claude' claude --resume '") + kClaudeId + "'"},
        {"gemini cannot be resumed", session(ProviderType::Gemini, "g1", "/g.json"), project, std::nullopt},
        {"an option for an id", session(ProviderType::Openai, "--dangerously-bypass-approvals", "/r.jsonl"), project,
         std::nullopt},
        {"a dash first", session(ProviderType::Opencode, "-ses_1", "/db"), project, std::nullopt},
        {"claude id not of its form", session(ProviderType::Claude, "../x", claudeFile), project, std::nullopt},
        {"opencode id not of its form", session(ProviderType::Opencode, "ses_1; rm", "/db"), project, std::nullopt},
        {"a blank in a codex id", session(ProviderType::Openai, "a b", "/r.jsonl"), project, std::nullopt},
        {"a codex id and a newline", session(ProviderType::Openai, "abc\n", "/r.jsonl"), project, std::nullopt},
        {"an opencode id and a newline", session(ProviderType::Opencode, "ses_1\n", "/db"), project, std::nullopt},
        {"a claude id and a newline", session(ProviderType::Claude, QString::fromLatin1(kClaudeId) + u'\n', claudeFile),
         project, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResumeCommand::commandLine(c.session, c.project), c.command);
    }
}

TEST(ResumeCommand, NamesScriptsWithSafeCharactersOnly)
{
    EXPECT_EQ(ResumeCommand::scriptName(u"abc-1_2"), QStringLiteral("kestrune-resume-abc-1_2.command"));
    // Each character outside the allowed set becomes one underscore: the six of "../../" give six,
    // then the slash and the blank give one each. No path separator is left to lead out of the
    // folder.
    EXPECT_EQ(ResumeCommand::scriptName(u"../../etc/x y"), QStringLiteral("kestrune-resume-______etc_x_y.command"));
    // The id is cut to 36 characters, so 50 letters leave 36. An id in the form of kClaudeId just
    // fits.
    EXPECT_EQ(ResumeCommand::scriptName(QString(50, u'a')),
              QStringLiteral("kestrune-resume-") + QString(36, u'a') + QStringLiteral(".command"));
    // The whole command is one argument of -c and so is quoted a second time, which turns each of
    // its own quotes into '\''. With -l the shell is a login shell and reads the user's profile
    // before the command. Only the start is compared; what follows it is tested by running scripts
    // below.
    EXPECT_TRUE(ResumeCommand::scriptContents(QStringLiteral("cd '/w' && codex resume 'a'"), QStringLiteral("/bin/bash"))
                    .startsWith("#!/bin/sh\n'/bin/bash' -l -c 'cd '\\''/w'\\'' && codex resume '\\''a'\\'''\n"));
}

// The script as a terminal runs it: its output, whether it waited for Return, and its exit status.
struct ScriptRun {
    // Standard output and standard error together.
    QByteArray output;
    bool waitedForReturn = false;
    // Stays -1 if the script couldn't be written or started, and is -1 too if it didn't exit
    // normally.
    int status = -1;
};

// Reads until the script ends or asks for Return, then answers it and collects the rest. If the
// script can't be written or started the default values come back, and each caller has a check
// that fails on them.
ScriptRun runScript(const QString &command)
{
    // Lives until the function returns, so the script stays in place while it runs.
    QTemporaryDir folder;
    const auto script = ResumeCommand::writeScript(folder.path(), QStringLiteral("s.command"),
                                                   ResumeCommand::scriptContents(command, QStringLiteral("/bin/sh")));
    ScriptRun run;
    if (!script)
        return run;
    QProcess process;
    // The shell reports a missing command or folder on standard error, and the tests look for that
    // text in the one output.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(*script, {});
    if (!process.waitForStarted(10000))
        return run;
    // Until it ends, or asks for Return and is still there, waiting.
    const QByteArray prompt = "Press Return to close this window.";
    // At most 600 waits of 100 ms, about a minute. The prompt is searched for in all the output so
    // far, since it may arrive split over two reads.
    for (int attempt = 0; attempt < 600 && process.state() == QProcess::Running && !run.output.contains(prompt); ++attempt) {
        process.waitForReadyRead(100);
        run.output += process.readAll();
    }
    // The prompt alone isn't enough: a script that printed it and ended at once would not have
    // kept its window open.
    run.waitedForReturn = run.output.contains(prompt) && process.state() == QProcess::Running;
    // A waiting script reads this newline as Return and goes on. The closed channel then gives end
    // of file to a further read, so it can't wait a second time.
    process.write("\n");
    process.closeWriteChannel();
    process.waitForFinished(60000);
    // A short command can end before the loop has read everything, so what is left is fetched
    // here.
    run.output += process.readAll();
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

TEST(ResumeCommand, AFailedResumeKeepsItsWindowOpenWithTheError)
{
    const QByteArray failed = "Kestrune could not resume the session: its command failed";
    // 127 is the shell's status for a command it can't find. The script must print it and also end
    // with it after Return was pressed.
    const auto missingAgent = runScript(QStringLiteral("kestrune-no-such-agent --resume 'a'"));
    EXPECT_TRUE(missingAgent.waitedForReturn);
    EXPECT_TRUE(missingAgent.output.contains("kestrune-no-such-agent")) << missingAgent.output.constData();
    EXPECT_TRUE(missingAgent.output.contains(failed + " (exit status 127).")) << missingAgent.output.constData();
    EXPECT_EQ(missingAgent.status, 127);

    // The failed cd keeps codex from running. The exact status is left open, as it is only certain
    // to be other than 0.
    const auto goneFolder = runScript(QStringLiteral("cd '/nonexistent/kestrune-gone' && codex resume 'a'"));
    EXPECT_TRUE(goneFolder.waitedForReturn);
    EXPECT_TRUE(goneFolder.output.contains("kestrune-gone")) << goneFolder.output.constData();
    EXPECT_TRUE(goneFolder.output.contains(failed)) << goneFolder.output.constData();
    EXPECT_NE(goneFolder.status, 0);

    // An agent that ends well closes its window as before.
    const auto ended = runScript(QStringLiteral("printf 'bye'"));
    EXPECT_FALSE(ended.waitedForReturn);
    EXPECT_EQ(ended.output, "bye");
    EXPECT_EQ(ended.status, 0);
}

TEST(ResumeCommand, WritesScriptsPrivatelyAndNeverThroughALink)
{
    QTemporaryDir folder;
    const QString name = QStringLiteral("kestrune-resume-a.command");
    const auto path = ResumeCommand::writeScript(folder.path(), name, "first\n");
    ASSERT_TRUE(path);
    // The mask drops the file type and keeps the setuid, setgid and sticky bits, so the mode must
    // be exactly 0700.
    EXPECT_EQ(modeOf(*path) & 07777, 0700u);
    // A second resume replaces the script.
    ASSERT_TRUE(ResumeCommand::writeScript(folder.path(), name, "second\n"));
    QFile written(*path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "second\n");
    // A link planted in its place is replaced, not followed.
    const QString victim = folder.filePath(QStringLiteral("victim"));
    // Opening creates an empty file, closed again at the end of the statement. Its size of 0
    // further down shows that nothing was written through the link.
    QFile(victim).open(QIODevice::WriteOnly);
    QFile::remove(*path);
    ASSERT_TRUE(QFile::link(victim, *path));
    ASSERT_TRUE(ResumeCommand::writeScript(folder.path(), name, "third\n"));
    EXPECT_EQ(QFileInfo(victim).size(), 0);
    EXPECT_TRUE(S_ISREG(modeOf(*path)));
    // The two are the victim and the script.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 2) << "no temporary file left";
    // A missing folder is a failure; it is not created on the way.
    EXPECT_FALSE(ResumeCommand::writeScript(folder.filePath(QStringLiteral("missing")), name, "x"));
}

TEST(ResumeCommand, KeepsScriptsInAFolderOfOurOwn)
{
    QTemporaryDir parent;
    const QString folder = parent.filePath(QStringLiteral("scripts"));
    // make() returns a problem or nothing, so false means that the folder can be used.
    EXPECT_FALSE(PrivateFolder::make(folder));
    EXPECT_EQ(modeOf(folder) & 07777, 0700u);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_FALSE(PrivateFolder::make(folder));
    EXPECT_EQ(modeOf(folder) & 07777, 0700u) << "made private again";
    // Not ours, or not a folder: never used.
    const QString link = parent.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(folder, link));
    // The link leads to a folder that was just accepted, so it is refused for being a link.
    EXPECT_EQ(PrivateFolder::make(link)->step, PrivateFolder::Problem::Step::Use);
    const QString file = parent.filePath(QStringLiteral("file"));
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_EQ(PrivateFolder::make(file)->step, PrivateFolder::Problem::Step::Use);
    // Only root can give a folder to another user, so other users skip this part.
    if (::getuid() == 0) {
        const QString foreign = parent.filePath(QStringLiteral("foreign"));
        QDir().mkdir(foreign);
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        EXPECT_EQ(PrivateFolder::make(foreign)->step, PrivateFolder::Problem::Step::Use);
        // The foreign folder comes first and is passed over for the next one.
        EXPECT_EQ(PrivateFolder::firstUsable({foreign, folder}), folder);
    }
}

TEST(ResumeCommand, OpensTheScriptInTheUsersTerminal)
{
    QTemporaryDir bin;
    QTemporaryDir runtime;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    // A terminal that records how it was started.
    const QString terminal = bin.filePath(QStringLiteral("my-terminal"));
    ASSERT_TRUE(testing::writeRecordingProgram(terminal, "printf '%s\\n' \"$@\"", testing::Recording::Replace));
    // The temporary folder comes first, so the bare name in TERMINAL finds the recording program.
    const testing::ScopedVariable path("PATH", QFile::encodeName(bin.path()) + ":/usr/bin:/bin");
    const testing::ScopedVariable terminalVariable("TERMINAL", QByteArray("my-terminal"));
    const testing::ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    const auto codex = session(ProviderType::Openai, QStringLiteral("rollout-1"), QStringLiteral("/r.jsonl"));
    ASSERT_TRUE(ResumeCommand::openInTerminal(codex, Agent::Project(QStringLiteral("p"), QStringLiteral("/work/app"))));
    // The runtime folder, a kestrune folder inside it, then the name scriptName() gives for the
    // id.
    const QString script = runtime.path() + QStringLiteral("/kestrune/kestrune-resume-rollout-1.command");
    // Whole once there: the terminal renames it into place.
    QByteArray arguments;
    // The terminal runs in the background, so its record may not be there yet. Up to 6000 rounds
    // of 10 ms give it about a minute.
    for (int attempt = 0; attempt < 6000 && arguments.isEmpty(); ++attempt) {
        QFile args(terminal + QStringLiteral(".args"));
        if (args.open(QIODevice::ReadOnly))
            arguments = args.readAll();
        if (arguments.isEmpty())
            std::this_thread::sleep_for(10ms);
    }
    // The program prints one argument a line, so this also shows that there were exactly two, the
    // path being a single word.
    EXPECT_EQ(arguments, "-e\n" + QFile::encodeName(script) + '\n');
    EXPECT_EQ(modeOf(script) & 07777, 0700u);
    EXPECT_EQ(modeOf(runtime.path() + QStringLiteral("/kestrune")) & 07777, 0700u);

    // A Gemini session has no command line, so there is nothing to open.
    EXPECT_FALSE(ResumeCommand::openInTerminal(session(ProviderType::Gemini, "g", "/g.json"),
                                               Agent::Project(QStringLiteral("p"), QStringLiteral("/w"))));
}

} // namespace
} // namespace kestrune
