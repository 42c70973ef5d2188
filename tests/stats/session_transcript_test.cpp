#include "stats/session_transcript.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>

// Readable paths in test failures.
static void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kestrune {
namespace {

void write(const QString &path, const QByteArray &bytes, std::optional<QDateTime> modified = std::nullopt)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    // Written out first, or closing the file would date it now.
    ASSERT_TRUE(file.flush());
    if (modified) {
        ASSERT_TRUE(file.setFileTime(*modified, QFileDevice::FileModificationTime));
    }
}

QByteArray prompt(const char *timestamp, const QByteArray &text)
{
    return R"({"type":"user","isSidechain":true,"timestamp":")" + QByteArray(timestamp)
        + R"(","message":{"role":"user","content":")" + text + "\"}}\n";
}

QStringList names(const std::vector<QString> &paths)
{
    QStringList list;
    for (const QString &path : paths)
        list << QFileInfo(path).completeBaseName();
    return list;
}

// The sub-agent that started first stands in for a session whose own transcript is gone: the order is the
// one of their first time stamps, which their names do not follow, nor does a copy's file time.
TEST(SessionTranscript, SubagentsInTheOrderTheyStarted)
{
    QTemporaryDir home;
    const QString session = home.filePath(QStringLiteral("projects/-work/gone"));
    const QString subagents = session + QStringLiteral("/subagents/");
    const auto copied = QDateTime::fromSecsSinceEpoch(1'800'000'000); // later than every time stamp
    // The time stamp sits behind a prompt longer than the first window read.
    write(subagents + QStringLiteral("agent-a.jsonl"),
          prompt("2026-03-02T10:05:00Z", QByteArray(20'000, 'x')) + prompt("2026-03-02T08:00:00Z", "later line"), copied);
    write(subagents + QStringLiteral("agent-b.jsonl"),
          R"({"type":"summary","summary":"no time"})" "\n" + prompt("2026-03-02T10:00:00.250Z", "b"), copied);
    // No time stamp at all: its file time tells.
    write(subagents + QStringLiteral("agent-c.jsonl"), "not json\n", QDateTime::fromString(QStringLiteral("2026-03-02T09:30:00Z"), Qt::ISODate));
    write(subagents + QStringLiteral("agent-d.jsonl"), prompt("2026-03-02T10:05:00Z", "d"), copied);
    write(subagents + QStringLiteral("agent-d.meta.json"), R"({"agentType":"Explore"})");
    const Agent::Session gone(std::nullopt, QStringLiteral("gone"), session + QStringLiteral(".jsonl"),
                              QStringLiteral("-work"), Date(), Agent::ProviderType::Claude);

    EXPECT_EQ(names(subagentTranscriptPaths(gone)), QStringList({"agent-a", "agent-b", "agent-c", "agent-d"}));
    EXPECT_EQ(names(subagentTranscriptsByStart(gone)), QStringList({"agent-c", "agent-b", "agent-a", "agent-d"}))
        << "equal starts keep their name order";
    EXPECT_EQ(earliestSubagentTranscript(gone), subagents + QStringLiteral("agent-c.jsonl"));

    const auto orphans = orphanedSubagentSessions(std::vector{home.filePath(QStringLiteral("projects/-work"))},
                                                  QStringLiteral("-work"));
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans.front().session.filePath(), gone.filePath());
    EXPECT_EQ(orphans.front().session.previewText(), QStringLiteral("b")) << "the first prompt in start order";
    EXPECT_EQ(orphans.front().earliestSubagent, subagents + QStringLiteral("agent-c.jsonl"));

    // A transcript that does not open is passed over; permissions deny nothing to root.
    if (geteuid() != 0) {
        ASSERT_TRUE(QFile::setPermissions(subagents + QStringLiteral("agent-c.jsonl"), QFileDevice::Permissions()));
        EXPECT_EQ(earliestSubagentTranscript(gone), subagents + QStringLiteral("agent-b.jsonl"));
    }

    const Agent::Session codex(std::nullopt, QStringLiteral("gone"), gone.filePath(), QStringLiteral("-work"), Date(),
                               Agent::ProviderType::Openai);
    EXPECT_FALSE(earliestSubagentTranscript(codex)) << "only Claude Code keeps sub-agents' transcripts there";
}

} // namespace
} // namespace kestrune
