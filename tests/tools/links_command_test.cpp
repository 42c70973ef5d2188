/*
 * Runs the built dump tool with --links over a temporary home and checks which sub-agent log each
 * tool call is matched to. The line builders compose a session log as JSON lines, where a call and
 * its result share one id, and writeSubagent lays the candidate logs beside that session. The tool
 * is a separate process that reads the home from disk, so the files have to be complete before it
 * starts. The tests then parse its standard output as one JSON object.
 */
#include "../unprivileged_user.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The arguments are pasted into the JSON as they are, so a quote or backslash in them would break
// the line. The id "toolu_done" becomes both the uuid "u-toolu_done" and the tool_use id
// "toolu_done", which resultLine has to repeat to answer this call. The closing newline lets calls
// and results be joined with +.
QByteArray callLine(const char *id, const char *description, const char *prompt)
{
    return QByteArray(R"({"type":"assistant","uuid":"u-)") + id + R"(","timestamp":"2026-03-02T09:00:00Z",)"
        R"("message":{"role":"assistant","content":[{"type":"tool_use","id":")" + id + R"(","name":"Agent",)"
        R"("input":{"description":")" + description + R"(","subagent_type":"Explore","prompt":")" + prompt
        + "\"}}]}}\n";
}

// toolUseResult is inserted as raw JSON: pass an object, or a string that brings its own quotes,
// such as R"("User rejected tool use")".
QByteArray resultLine(const char *id, const QByteArray &toolUseResult, bool isError)
{
    return QByteArray(R"({"type":"user","uuid":"r-)") + id + R"(","timestamp":"2026-03-02T09:01:00Z",)"
        R"("message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" + id + R"(","is_error":)"
        + (isError ? "true" : "false") + R"(,"content":"done"}]},"toolUseResult":)" + toolUseResult + "}\n";
}

// Returns void because ASSERT_* leaves only the function it stands in: after a failure here the
// calling test goes on, with the failure recorded. An existing file is truncated, and the QFile
// closes at the end of the scope, so the bytes are written out before a process is started.
void write(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A sub-agent's log and its meta file, as current versions leave them: the meta file names the call's
// description and agent type, the log begins with the call's prompt.
void writeSubagent(const QString &folder, const char *agent, const char *description, const char *prompt)
{
    // Both files share this stem: agent "a1" gives agent-a1.meta.json and agent-a1.jsonl.
    const QString base = folder + QStringLiteral("/agent-") + QLatin1String(agent);
    write(base + QStringLiteral(".meta.json"),
          QByteArray(R"({"agentType":"Explore","description":")") + description + "\"}");
    // The final "\n" is an ordinary literal, since inside a raw one it would be a backslash and an
    // n rather than a line end.
    write(base + QStringLiteral(".jsonl"),
          QByteArray(R"({"parentUuid":null,"isSidechain":true,"agentId":")") + agent
              + R"(","type":"user","message":{"role":"user","content":")" + prompt
              + R"("},"uuid":"s1","timestamp":"2026-03-02T09:00:01Z"})" "\n");
}

// One call that recorded its agent, one the user rejected (no agent id recorded, though its log exists),
// and one without a result whose request two logs answer alike.
TEST(LinksCommand, OpensTheOnlyLogThatAnswersACallWithoutAnAgentId)
{
    QTemporaryDir home;
    const QString project = home.filePath(QStringLiteral(".claude/projects/-srv-app"));
    const QString session = project + QStringLiteral("/s1.jsonl");
    // The folder is named after the session file without its suffix: s1.jsonl goes with
    // s1/subagents.
    const QString subagents = project + QStringLiteral("/s1/subagents");
    write(session, callLine("toolu_done", "Look around", "Find the config.")
                       + resultLine("toolu_done", R"({"status":"completed","agentId":"a1"})", false)
                       + callLine("toolu_rejected", "Find the launcher", "Which command starts it?")
                       + resultLine("toolu_rejected", R"("User rejected tool use")", true)
                       + callLine("toolu_twice", "Count files", "How many files are there?"));
    writeSubagent(subagents, "a1", "Look around", "Find the config.");
    writeSubagent(subagents, "b2", "Find the launcher", "Which command starts it?");
    // c3 and c4 differ only in their agent id, so neither description nor prompt can decide
    // between them.
    writeSubagent(subagents, "c3", "Count files", "How many files are there?");
    writeSubagent(subagents, "c4", "Count files", "How many files are there?");

    QProcess dump;
    dump.start(QStringLiteral(KESTRUNE_DUMP), {QStringLiteral("--home"), home.path(), QStringLiteral("--links")});
    ASSERT_TRUE(dump.waitForFinished(60'000));
    EXPECT_EQ(dump.exitCode(), 0) << dump.readAllStandardError().toStdString();
    const QByteArray output = dump.readAllStandardOutput();
    SCOPED_TRACE(output.toStdString());
    const QJsonObject answer = QJsonDocument::fromJson(output).object();
    // All three calls get a link, but only two are opened: toolu_done through its recorded a1, and
    // toolu_rejected through b2, the one log with its description and prompt.
    EXPECT_EQ(answer.value(QLatin1String("calls")).toInt(), 3);
    EXPECT_EQ(answer.value(QLatin1String("linked")).toInt(), 3);
    EXPECT_EQ(answer.value(QLatin1String("opened")).toInt(), 2);
    QHash<QString, QString> targets;
    for (const auto &link : answer.value(QLatin1String("links")).toArray()) {
        const QJsonObject fields = link.toObject();
        targets.insert(fields.value(QLatin1String("toolUseId")).toString(),
                       fields.value(QLatin1String("target")).toString());
    }
    EXPECT_EQ(QFileInfo(targets.value(QStringLiteral("toolu_done"))).fileName(), QStringLiteral("agent-a1.jsonl"));
    EXPECT_EQ(QFileInfo(targets.value(QStringLiteral("toolu_rejected"))).fileName(), QStringLiteral("agent-b2.jsonl"));
    // A null QString equals an empty one, so this holds for a link with an empty target as well as
    // for one without the field.
    EXPECT_EQ(targets.value(QStringLiteral("toolu_twice")), QString()) << "either log could be this call's";
}

// A session that cannot be loaded is reported, and the links of the others are still given, as --load-all does.
TEST(LinksCommand, GoesOnPastASessionItCannotLoad)
{
    // Root reads every file: the tool then runs as nobody, who may enter the home but not read that session.
    const QTemporaryDir home = kestrune::testing::reachableTemporaryDir();
    const QString project = home.filePath(QStringLiteral(".claude/projects/-srv-app"));
    const QString unreadable = project + QStringLiteral("/s0.jsonl");
    write(project + QStringLiteral("/s1.jsonl"), callLine("toolu_done", "Look around", "Find the config.")
                      + resultLine("toolu_done", R"({"status":"completed","agentId":"a1"})", false));
    writeSubagent(project + QStringLiteral("/s1/subagents"), "a1", "Look around", "Find the config.");
    // This call must not show up in the totals: the counts below stay at 1, not 2.
    write(unreadable, callLine("toolu_hidden", "Count files", "How many files are there?"));
    // Taking all permissions away has to follow the write, which could not open the file
    // afterwards without being root.
    ASSERT_TRUE(QFile::setPermissions(unreadable, QFileDevice::Permissions()));

    QProcess dump;
    if (::geteuid() == 0) {
        // The modifier runs in the child between fork and exec, so the test itself stays root and
        // can still remove the folder. The user id is dropped last, because changing the groups
        // needs the privilege that setuid gives up. On failure _exit ends the child without
        // running the exit handlers copied from the test, and 126 differs from the exit code 1
        // expected below.
        dump.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(126);
        });
    }
    dump.start(QStringLiteral(KESTRUNE_DUMP), {QStringLiteral("--home"), home.path(), QStringLiteral("--links")});
    ASSERT_TRUE(dump.waitForFinished(60'000));
    // The exit code tells of the failed session although the JSON on standard output is still
    // complete.
    EXPECT_EQ(dump.exitCode(), 1);
    const QByteArray errors = dump.readAllStandardError();
    EXPECT_TRUE(errors.startsWith("kestrune-dump: cannot load ")) << errors.toStdString();
    EXPECT_TRUE(errors.contains("s0")) << errors.toStdString();
    const QByteArray output = dump.readAllStandardOutput();
    SCOPED_TRACE(output.toStdString());
    const QJsonObject answer = QJsonDocument::fromJson(output).object();
    EXPECT_EQ(answer.value(QLatin1String("failed")).toInt(), 1);
    EXPECT_EQ(answer.value(QLatin1String("calls")).toInt(), 1);
    EXPECT_EQ(answer.value(QLatin1String("opened")).toInt(), 1);
    const QJsonArray links = answer.value(QLatin1String("links")).toArray();
    // Has to stop the test on a mismatch, as links[0] is read next and an empty array has no such
    // element.
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(QFileInfo(links[0].toObject().value(QLatin1String("target")).toString()).fileName(),
              QStringLiteral("agent-a1.jsonl"));
}

} // namespace
