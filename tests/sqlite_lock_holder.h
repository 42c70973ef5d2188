#pragma once

// Another process that takes the exclusive lock of a database each time it is asked to, and lets go of it a set time
// later without having written: a writer's transaction, as a reader that meets it sees it. Destroyed, it lets go at
// once: a test done reading does not wait out the rest of the time.

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kestrune::test {

class LockHolder {
public:
    LockHolder(const QString &path, std::chrono::milliseconds held)
    {
        const QByteArray file = QFile::encodeName(path);
        int requests[2];
        int answers[2];
        if (::pipe(requests) != 0 || ::pipe(answers) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        const long openMax = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
        m_child = ::fork();
        if (m_child == 0) {
            // Another process's pipes held here would keep it from ever seeing them close.
            for (int descriptor = 3; descriptor < openMax; ++descriptor) {
                if (descriptor != requests[0] && descriptor != answers[1])
                    ::close(descriptor);
            }
            serve(file.constData(), held, requests[0], answers[1]);
        }
        ::close(requests[0]);
        ::close(answers[1]);
        m_requests = requests[1];
        m_answers = answers[0];
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    ~LockHolder()
    {
        ::close(m_requests);
        ::close(m_answers);
        if (m_child > 0)
            ::waitpid(m_child, nullptr, 0);
    }

    // Returns once the lock is held; false when it could not be taken.
    bool take()
    {
        char answer = '0';
        return ::write(m_requests, "t", 1) == 1 && ::read(m_answers, &answer, 1) == 1 && answer == '1';
    }

private:
    // Only the library's and the system's calls after fork(). The library's own file layer, whichever a test has
    // put in front of it.
    [[noreturn]] static void serve(const char *path, std::chrono::milliseconds held, int requests, int answers)
    {
        sqlite3 *db = nullptr;
        const bool opened = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, "unix") == SQLITE_OK;
        sqlite3_busy_timeout(db, 10'000);
        char request;
        while (::read(requests, &request, 1) == 1) {
            const bool taken = opened && sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
            (void)!::write(answers, taken ? "1" : "0", 1);
            if (!taken)
                continue;
            // Held until the time is up, or until the test closes its end of the pipe (or asks again).
            pollfd next{requests, POLLIN, 0};
            const auto until = std::chrono::steady_clock::now() + held;
            for (auto left = held; left.count() > 0;) {
                if (::poll(&next, 1, int(left.count())) != -1 || errno != EINTR)
                    break;
                left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        sqlite3_close(db);
        _exit(0);
    }

    pid_t m_child = -1;
    int m_requests = -1;
    int m_answers = -1;
};

} // namespace kestrune::test
