#pragma once

// An X server of the test's own: Xvfb, on a display number it picks itself, ended with the test.

#include "spawned_process.h"

#include <QByteArray>
#include <QString>

#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kestrune::test {

class XvfbServer {
public:
    XvfbServer()
    {
        // The server inherits the writing end only.
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return;
        ::fcntl(pipe[1], F_SETFD, 0);
        m_server = std::make_unique<testing::SpawnedProcess>(
            QStringLiteral("Xvfb"),
            testing::SpawnedProcess::Options{.arguments = {QStringLiteral("-displayfd"), QString::number(pipe[1]),
                                                           QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                           QStringLiteral("-screen"), QStringLiteral("0"),
                                                           QStringLiteral("640x480x24")}});
        ::close(pipe[1]);
        QByteArray number;
        char byte = 0;
        // A minute is only a bound against a hang.
        pollfd ready{pipe[0], POLLIN, 0};
        while (::poll(&ready, 1, 60000) == 1 && ::read(pipe[0], &byte, 1) == 1 && byte != '\n')
            number += byte;
        ::close(pipe[0]);
        if (!number.isEmpty())
            display = ':' + number;
    }

    ~XvfbServer() = default; // ends the server

    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    [[nodiscard]] bool isRunning() const { return !display.isEmpty(); }

    QByteArray display; // ":N", empty when the server did not start

private:
    std::unique_ptr<testing::SpawnedProcess> m_server;
};

} // namespace kestrune::test
