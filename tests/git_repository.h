#pragma once

#include "store/git.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune::testing {

// A throw-away git repository that tests fill and commit to with the user's real git, with fixed author,
// dates and no global or system configuration. Tests skip when git is not installed (check available()).
class GitRepository {
public:
    [[nodiscard]] static bool available() { return Git::executable().has_value(); }

    [[nodiscard]] const QString &path() const { return m_path; }

    QByteArray git(const QStringList &arguments)
    {
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("GIT_CONFIG_GLOBAL", "/dev/null");
        environment.insert("GIT_CONFIG_NOSYSTEM", "1");
        for (const char *role : {"AUTHOR", "COMMITTER"}) {
            environment.insert(QStringLiteral("GIT_%1_NAME").arg(role), "Ada Lovelace");
            environment.insert(QStringLiteral("GIT_%1_EMAIL").arg(role), "ada@example.com");
            environment.insert(QStringLiteral("GIT_%1_DATE").arg(role), "2024-01-02T03:04:05+01:00");
        }
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(m_path);
        process.start(*Git::executable(), arguments);
        process.waitForFinished();
        EXPECT_EQ(process.exitCode(), 0) << arguments.join(' ').toStdString();
        return process.readAllStandardOutput();
    }

    void init() { git({"init", "-q", "-b", "main"}); }

    void write(const QString &name, const QByteArray &bytes)
    {
        const QString file = QDir(m_path).filePath(name);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    // Commits everything and gives the new commit's full hash.
    QString commitAll(const QString &message)
    {
        git({"add", "-A"});
        git({"commit", "-q", "-m", message});
        return QString::fromLatin1(git({"rev-parse", "HEAD"}).trimmed());
    }

private:
    QTemporaryDir m_folder;
    QString m_path = m_folder.path();
};

} // namespace kestrune::testing
