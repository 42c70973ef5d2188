/*
 * Runs the kestrune-dump executable with --stats on a small home folder built for the test and
 * checks the JSON it prints. Two helpers prepare the input: one builds a transcript line, the
 * other stores bytes under a path, making parent folders first. The transcripts must be on disk
 * before the process starts, and they repeat one response id within and across sessions, so the
 * expected sums hold only if repeated responses are counted once.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each line carries 100 input tokens and the same time stamp, so lines differ only in uuid,
// response id and output count. The closing braces end usage, message and the record; the newline
// makes it one JSONL line.
QByteArray assistantLine(const char *uuid, const char *responseId, int output)
{
    return QByteArray(R"({"type":"assistant","uuid":")") + uuid + R"(","cwd":"/srv/app","timestamp":"2026-03-02T09:00:00Z",)"
        R"("message":{"id":")" + responseId + R"(","role":"assistant","model":"claude-sonnet-4-5",)"
        R"("content":[{"type":"text","text":"hi"}],"usage":{"input_tokens":100,"output_tokens":)" + QByteArray::number(output)
        + "}}}\n";
}

void write(const QString &path, const QByteArray &bytes)
{
    // A failed ASSERT leaves this helper only; the test that called it runs on, with its failure
    // recorded.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A project of two sessions: the second resumed the first and copied its response; the first ran a sub-agent.
TEST(StatsCommand, PrintsEachProjectsTotalsDaysAndModels)
{
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral(".claude/projects/-srv-app"));
    // Output should come to 50 for msg_1 (its last count, not 10 + 50, nor again from s2), 7 for
    // msg_sub and 3 for msg_2: 60. Input is 3 × 100 = 300.
    write(folder + QStringLiteral("/s1.jsonl"), assistantLine("a", "msg_1", 10) + assistantLine("b", "msg_1", 50));
    write(folder + QStringLiteral("/s1/subagents/agent-x.jsonl"), assistantLine("c", "msg_sub", 7));
    write(folder + QStringLiteral("/s2.jsonl"), assistantLine("d", "msg_1", 50) + assistantLine("e", "msg_2", 3));

    QProcess dump;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Fixes the child's time zone: at 09:00 UTC a zone ten hours behind is still on the previous
    // day, which would matter to days taken in local time.
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    dump.setProcessEnvironment(environment);
    dump.start(QStringLiteral(KESTRUNE_DUMP), {QStringLiteral("--home"), home.path(), QStringLiteral("--stats")});
    ASSERT_TRUE(dump.waitForFinished(60'000));
    EXPECT_EQ(dump.exitCode(), 0) << dump.readAllStandardError().toStdString();
    const QByteArray output = dump.readAllStandardOutput();
    SCOPED_TRACE(output.toStdString());
    // Output that is not valid JSON ends up as an empty array here, so the size check below
    // catches it.
    const QJsonArray projects = QJsonDocument::fromJson(output).object().value(QLatin1String("projects")).toArray();
    ASSERT_EQ(projects.size(), 1);
    const QJsonObject project = projects.first().toObject();
    EXPECT_EQ(project.value(QLatin1String("path")).toString(), QStringLiteral("/srv/app"));
    EXPECT_EQ(project.value(QLatin1String("sessions")).toInt(), 2);
    const QJsonObject totals = project.value(QLatin1String("totals")).toObject();
    EXPECT_EQ(totals.value(QLatin1String("inputTokens")).toInt(), 300) << "three responses, each once";
    EXPECT_EQ(totals.value(QLatin1String("outputTokens")).toInt(), 60) << "each with its final count";
    EXPECT_GT(totals.value(QLatin1String("costUSD")).toDouble(), 0);
    const QJsonArray days = project.value(QLatin1String("days")).toArray();
    ASSERT_EQ(days.size(), 1);
    EXPECT_EQ(days.first().toObject().value(QLatin1String("day")).toString(), QStringLiteral("2026-03-02"));
    EXPECT_EQ(days.first().toObject().value(QLatin1String("outputTokens")).toInt(), 60);
    const QJsonArray models = project.value(QLatin1String("models")).toArray();
    ASSERT_EQ(models.size(), 1);
    EXPECT_EQ(models.first().toObject().value(QLatin1String("model")).toString(), QStringLiteral("claude-sonnet-4-5"));
}

} // namespace
