/*
 * Keeps a SQLite database open in a forked child process and compares snapshots of a folder's
 * files. The constructor forks the writer and sends it the journal mode and the schema; exec()
 * then sends one SQL text at a time and waits for its outcome, and insert() builds such a text
 * from values. Both directions use a length followed by that many bytes, in strict turns, so a
 * skipped answer would put the two sides out of step. Closing the pipes ends the child.
 */
#include "database_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kestrune::test {

namespace {

// A pipe may take fewer bytes than asked, so the loop goes on from where the last write stopped.
bool writeAll(int descriptor, const void *data, size_t length)
{
    const auto *bytes = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t written = ::write(descriptor, bytes, length);
        if (written <= 0)
            return false;
        bytes += written;
        length -= size_t(written);
    }
    return true;
}

// A read of 0 bytes means the other end has closed and also returns false, which is how the writer
// learns that it should finish.
bool readAll(int descriptor, void *data, size_t length)
{
    auto *bytes = static_cast<char *>(data);
    while (length > 0) {
        const ssize_t count = ::read(descriptor, bytes, length);
        if (count <= 0)
            return false;
        bytes += count;
        length -= size_t(count);
    }
    return true;
}

// The writer process: runs each SQL text it is sent on one connection and answers with the outcome; ends
// (closing the database) when the pipe closes. Only the library's and the system's calls after fork().
[[noreturn]] void serveWriter(const char *path, int commands, int answers)
{
    sqlite3 *db = nullptr;
    const bool opened = sqlite3_open(path, &db) == SQLITE_OK;
    for (;;) {
        quint32 length = 0;
        if (!readAll(commands, &length, sizeof length))
            break;
        // The text travels without its terminator; the extra zero byte supplies the one
        // sqlite3_exec needs.
        std::vector<char> sql(length + 1, '\0');
        if (!readAll(commands, sql.data(), length))
            break;
        char *message = nullptr;
        // If opening failed, commands are still answered, with an error, so the test reports it
        // instead of waiting.
        const int code = opened ? sqlite3_exec(db, sql.data(), nullptr, nullptr, &message) : SQLITE_CANTOPEN;
        const char *text = message ? message : sqlite3_errstr(code);
        // Length 0 stands for success and no text follows it.
        const quint32 answer = code == SQLITE_OK ? 0 : quint32(std::strlen(text));
        writeAll(answers, &answer, sizeof answer);
        writeAll(answers, text, answer);
        sqlite3_free(message);
    }
    sqlite3_close(db);
    // _exit skips the exit handlers and stream buffers inherited from the test process, which
    // would otherwise run or be flushed twice.
    _exit(0);
}

QByteArray literal(const SqlValue &value)
{
    if (const auto *integer = std::get_if<qint64>(&value))
        return QByteArray::number(*integer);
    // Seventeen significant digits are enough to read back the same double.
    if (const auto *real = std::get_if<double>(&value))
        return QByteArray::number(*real, 'g', 17);
    if (const auto *text = std::get_if<const char *>(&value)) {
        // %Q adds the quotes and doubles those inside: it's becomes 'it''s'. The buffer belongs to
        // SQLite, so it is copied and then released with sqlite3_free.
        char *quoted = sqlite3_mprintf("%Q", *text);
        QByteArray result(quoted);
        sqlite3_free(quoted);
        return result;
    }
    return "NULL";
}

} // namespace

AgentDatabase::AgentDatabase(const QString &path, const char *schema, Journal journal) : m_path(path)
{
    QDir().mkpath(QFileInfo(path).path());
    // Encoded before the fork, since the child should not call Qt.
    const QByteArray file = QFile::encodeName(path);
    int commands[2];
    int answers[2];
    if (::pipe(commands) != 0 || ::pipe(answers) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    const long openMax = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    m_pid = ::fork();
    if (m_pid == 0) {
        // Every other descriptor goes, above all the pipes of earlier writers: held here, they would keep
        // those writers from ever seeing their pipe close.
        for (int descriptor = 3; descriptor < openMax; ++descriptor) {
            if (descriptor != commands[0] && descriptor != answers[1])
                ::close(descriptor);
        }
        // Never returns, so the child cannot run on into the parent's code below.
        serveWriter(file.constData(), commands[0], answers[1]);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    // The parent has closed its copies of the child's ends, so a read here fails once the writer
    // dies instead of blocking forever.
    m_toWriter = commands[1];
    m_fromWriter = answers[0];
    // Set before the schema so that its pages are already written in the chosen mode; with
    // automatic checkpoints off, they stay in the log.
    exec(journal == Journal::Wal ? "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0"
                                 : "PRAGMA journal_mode=DELETE");
    exec(schema);
}

AgentDatabase::~AgentDatabase()
{
    close();
}

// Returns once the writer has run the text, so the test may read the result at once. An SQL error
// becomes a test failure, not a return value.
void AgentDatabase::exec(const char *sql)
{
    const quint32 length = quint32(std::strlen(sql));
    quint32 answer = 0;
    if (!writeAll(m_toWriter, &length, sizeof length) || !writeAll(m_toWriter, sql, length)
        || !readAll(m_fromWriter, &answer, sizeof answer)) {
        ADD_FAILURE() << "the writer process is gone: " << sql;
        return;
    }
    if (answer == 0)
        return;
    std::string message(answer, '\0');
    readAll(m_fromWriter, message.data(), answer);
    ADD_FAILURE() << sql << ": " << message;
}

void AgentDatabase::insert(const char *sql, std::initializer_list<SqlValue> values)
{
    // The writer runs plain SQL texts: each "?" becomes its value as an SQL literal.
    QByteArray text;
    auto value = values.begin();
    for (const char *character = sql; *character; ++character) {
        // Replaces every "?" while values last, even one inside quotes; later ones stay as they
        // are. "VALUES (?, ?)" with 7 and "it's" becomes VALUES (7, 'it''s').
        if (*character == '?' && value != values.end())
            text += literal(*value++);
        else
            text += *character;
    }
    exec(text.constData());
}

// The pipes must close before the wait, because the child runs until its command pipe ends. After
// the wait the child has closed the database. The reset to -1 makes the destructor's call harmless
// after an explicit close.
void AgentDatabase::close()
{
    if (m_toWriter >= 0)
        ::close(m_toWriter);
    if (m_fromWriter >= 0)
        ::close(m_fromWriter);
    if (m_pid > 0)
        ::waitpid(m_pid, nullptr, 0);
    m_toWriter = m_fromWriter = m_pid = -1;
}

// Removed and changed files come first in path order, then created ones.
QStringList changedFiles(const std::map<QString, QByteArray> &before, const std::map<QString, QByteArray> &after)
{
    QStringList changed;
    for (const auto &[path, bytes] : before) {
        const auto now = after.find(path);
        if (now == after.end())
            changed << path + QStringLiteral(" (removed)");
        else if (now->second != bytes)
            changed << path + QStringLiteral(" (changed)");
    }
    for (const auto &[path, bytes] : after) {
        if (!before.contains(path))
            changed << path + QStringLiteral(" (created)");
    }
    return changed;
}

std::map<QString, QByteArray> filesUnder(const QString &folder)
{
    std::map<QString, QByteArray> files;
    // Hidden entries are included because agents keep their data in dot folders.
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        QFile file(path);
        files[path] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    return files;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

} // namespace kestrune::test
