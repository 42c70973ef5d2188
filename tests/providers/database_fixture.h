#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kestrune::test {

// A value bound into a fixture row: NULL, an integer, a real or a text.
using SqlValue = std::variant<std::nullptr_t, qint64, double, const char *>;

// An agent's database as the agent leaves it while it runs: in write-ahead-log mode, never checkpointed,
// written and held open by another process (the agent) while the test reads. Closing checkpoints it.
// A writer in this process would share its file locks and shared memory with the reader, which no agent does.
class AgentDatabase {
public:
    enum class Journal { Wal, Delete };

    explicit AgentDatabase(const QString &path, const char *schema, Journal journal = Journal::Wal);
    AgentDatabase(const AgentDatabase &) = delete;
    AgentDatabase &operator=(const AgentDatabase &) = delete;
    ~AgentDatabase();

    void exec(const char *sql);
    void insert(const char *sql, std::initializer_list<SqlValue> values);
    void close();

    [[nodiscard]] const QString &path() const { return m_path; }

private:
    QString m_path;
    int m_pid = -1;
    int m_toWriter = -1;
    int m_fromWriter = -1;
};

// Every file under folder with its bytes: proves that a read changed, created and removed nothing.
[[nodiscard]] std::map<QString, QByteArray> filesUnder(const QString &folder);

// The files that differ between two such listings, each with what happened to it.
[[nodiscard]] QStringList changedFiles(const std::map<QString, QByteArray> &before,
                                       const std::map<QString, QByteArray> &after);

// Writes bytes into a new file, making its folders.
void writeFile(const QString &path, const QByteArray &bytes);

// A private home folder with the agents' databases the test opens in it, held open until the test is over.
// Once sealed (after the test has written its stores), every file under the home folder must be
// byte-identical when the test ends, before the databases close.
class DatabaseProviderTest : public testing::Test {
protected:
    void TearDown() override
    {
        if (m_sealed) {
            EXPECT_EQ(changedFiles(*m_sealed, filesUnder(m_home.path())), QStringList());
        }
    }

    [[nodiscard]] QString home() const { return m_home.path(); }
    [[nodiscard]] QString inHome(const QString &relative) const { return m_home.filePath(relative); }
    void seal() { m_sealed = filesUnder(m_home.path()); }

    AgentDatabase &openDatabase(const QString &path, const char *schema,
                                AgentDatabase::Journal journal = AgentDatabase::Journal::Wal)
    {
        return *m_databases.emplace_back(std::make_unique<AgentDatabase>(path, schema, journal));
    }

private:
    QTemporaryDir m_home;
    std::vector<std::unique_ptr<AgentDatabase>> m_databases;
    std::optional<std::map<QString, QByteArray>> m_sealed;
};

} // namespace kestrune::test
