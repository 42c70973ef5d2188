/*
 * Checks what can be learned from a Claude transcript for resuming it: the working folder written
 * in its lines, and the configuration folder implied by its path. The first needs real files, so
 * those tests write them to a temporary folder; the second works on plain strings.
 */
#include "live/recorded_working_directory.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

Agent::Session sessionAt(const QString &path, Agent::ProviderType type = Agent::ProviderType::Claude)
{
    return Agent::Session(std::nullopt, QStringLiteral("s"), path, QStringLiteral("p"), Date(1), type);
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(RecordedWorkingDirectory, FirstObjectLineWithANonEmptyCwd)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("s.jsonl"));
    // The lines before the match fail in turn: no JSON, no object, an empty cwd, a cwd that is no
    // string. The last line shows that the search stops at the first match.
    write(path, "not json\n[1,2]\n{\"cwd\":\"\"}\n{\"cwd\":7}\n{\"type\":\"user\",\"cwd\":\"/work/app\"}\n"
                "{\"cwd\":\"/work/other\"}\n");
    EXPECT_EQ(ResumeCommand::recordedWorkingDirectory(sessionAt(path)), QStringLiteral("/work/app"));
    EXPECT_FALSE(ResumeCommand::recordedWorkingDirectory(sessionAt(path, Agent::ProviderType::Openai)))
        << "only Claude Code transcripts are read";
    EXPECT_FALSE(ResumeCommand::recordedWorkingDirectory(sessionAt(folder.filePath(QStringLiteral("gone.jsonl")))));
}

TEST(RecordedWorkingDirectory, LooksOnlyAtTheFirst256KiB)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("s.jsonl"));
    QByteArray bytes;
    const QByteArray filler = "{\"type\":\"summary\",\"summary\":\"" + QByteArray(1000, 'x') + "\"}\n";
    // A filler line has 1032 bytes, so the loop ends after 255 of them, at 263160 bytes. The cwd
    // line thus starts past the limit of 262144.
    while (bytes.size() < 256 * 1024)
        bytes += filler;
    write(path, bytes + "{\"cwd\":\"/late\"}\n");
    EXPECT_FALSE(ResumeCommand::recordedWorkingDirectory(sessionAt(path)));
}

TEST(RecordedWorkingDirectory, ConfigurationFolderOfATranscript)
{
    struct Case {
        const char *path;
        std::optional<QString> expected;
    };
    // No value stands for two things: the default .claude folder in the given home, also when
    // written with "/./", and a path without a projects folder. With two projects folders the last
    // one counts.
    const Case cases[] = {
        {"/home/me/.claude/projects/-work/s.jsonl", std::nullopt},
        {"/x/cfg/projects/p/s.jsonl", QStringLiteral("/x/cfg")},
        {"/x/projects/cfg/projects/p/s.jsonl", QStringLiteral("/x/projects/cfg")},
        {"/x/cfg/projects/p/s/subagents/agent-a.jsonl", QStringLiteral("/x/cfg")},
        {"/home/me/.claude/./projects/p/s.jsonl", std::nullopt},
        {"/projects/p/s.jsonl", QStringLiteral("/")},
        {"/x/cfg/p/s.jsonl", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ResumeCommand::claudeConfigDir(QString::fromUtf8(c.path), QStringLiteral("/home/me")), c.expected);
    }
}

} // namespace
} // namespace kestrune
