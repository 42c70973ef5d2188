#pragma once

#include "store/child_process.h"
#include "store/git.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace kestrune::testing {

// A throw-away git repository that tests fill and commit to with the user's real git, with fixed author,
// dates and no global or system configuration. Tests skip when git is not installed (check available()).
class GitRepository {
public:
    // In a temporary folder, or in a folder of that name inside one.
    explicit GitRepository(const QString &name = {})
    {
        if (!name.isEmpty()) {
            m_path += u'/' + name;
            QDir().mkpath(m_path);
        }
    }

    [[nodiscard]] static bool available() { return Git::executable().has_value(); }

    [[nodiscard]] const QString &path() const { return m_path; }

    // Its standard output. Not through QProcess, which ThreadSanitizer mishandles (tests/spawned_process.h).
    QByteArray git(const QStringList &arguments)
    {
        ChildProcess::Request request;
        request.executable = *Git::executable();
        request.arguments = QStringList{QStringLiteral("-C"), m_path} + arguments;
        request.environment = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
        for (const char *role : {"AUTHOR", "COMMITTER"}) {
            request.environment.insert(QStringLiteral("GIT_%1_NAME").arg(role), "Ada Lovelace");
            request.environment.insert(QStringLiteral("GIT_%1_EMAIL").arg(role), "ada@example.com");
            request.environment.insert(QStringLiteral("GIT_%1_DATE").arg(role), "2024-01-02T03:04:05+01:00");
        }
        request.timeout = std::chrono::minutes(1); // only a bound against a hang
        const auto outcome = ChildProcess::run(request);
        EXPECT_TRUE(outcome && outcome->ending == ChildProcess::Ending::Exited && outcome->exitStatus == 0)
            << arguments.join(' ').toStdString();
        return outcome ? outcome->output : QByteArray();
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
