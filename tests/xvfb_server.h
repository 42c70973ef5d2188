#pragma once

// An X server of the test's own: Xvfb, on a display number it picks itself, ended with the test.

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kestrune::test {

class XvfbServer {
public:
    XvfbServer()
    {
        int pipe[2];
        if (::pipe(pipe) != 0)
            return;
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({QStringLiteral("-displayfd"), QString::number(pipe[1]), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("640x480x24")});
        m_server.setChildProcessModifier([write = pipe[1]] { ::fcntl(write, F_SETFD, 0); });
        m_server.start();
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

    ~XvfbServer()
    {
        m_server.kill();
        m_server.waitForFinished();
    }

    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    [[nodiscard]] bool isRunning() const { return !display.isEmpty(); }

    QByteArray display; // ":N", empty when the server did not start

private:
    QProcess m_server;
};

} // namespace kestrune::test
