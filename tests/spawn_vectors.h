#pragma once

// The argument and environment vectors that posix_spawn takes, for the test helpers that start programs with it
// (QProcess's clone() confuses ThreadSanitizer; posix_spawn's does not).

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

#include <unistd.h>

namespace kestrune::testing {

class SpawnVectors {
public:
    // program is argv[0]. environment is added to the test's own, replacing variables of the same names (a
    // variable twice in the environment is read at its first place).
    SpawnVectors(const QByteArray &program, const QStringList &arguments, const QHash<QString, QString> &environment)
    {
        m_arguments.push_back(program);
        for (const QString &argument : arguments)
            m_arguments.push_back(argument.toLocal8Bit());
        for (char **variable = environ; *variable; ++variable) {
            const QByteArray entry(*variable);
            if (!environment.contains(QString::fromLocal8Bit(entry.left(entry.indexOf('=')))))
                m_environment.push_back(entry);
        }
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            m_environment.push_back(it.key().toLocal8Bit() + '=' + it.value().toLocal8Bit());
        m_argv = pointers(m_arguments);
        m_envp = pointers(m_environment);
    }
    SpawnVectors(const SpawnVectors &) = delete;
    SpawnVectors &operator=(const SpawnVectors &) = delete;

    [[nodiscard]] char *const *argv() { return m_argv.data(); }
    [[nodiscard]] char *const *envp() { return m_envp.data(); }

private:
    static std::vector<char *> pointers(std::vector<QByteArray> &bytes)
    {
        std::vector<char *> result;
        for (QByteArray &item : bytes)
            result.push_back(item.data());
        result.push_back(nullptr);
        return result;
    }

    std::vector<QByteArray> m_arguments;
    std::vector<QByteArray> m_environment;
    std::vector<char *> m_argv;
    std::vector<char *> m_envp;
};

} // namespace kestrune::testing
