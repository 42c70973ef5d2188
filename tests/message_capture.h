#pragma once

#include "base/library_messages.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

#include <mutex>
#include <vector>

#include <cstdio>
#include <unistd.h>

namespace kestrune::testing {

struct CapturedMessage {
    QtMsgType type;
    QString category;
    QString text;
};

// Records, while it lives, every message that reaches the program's message handling and every byte written
// straight to stderr (file descriptor 2), which no message handler sees. The recording handler sits under the
// library message routing, as Qt's default handler does in the program, and passes messages on to Qt's own
// handler whenever no capture lives. One at a time; the thread that made it ends it.
class MessageCapture {
public:
    MessageCapture()
    {
        static std::once_flag installed;
        std::call_once(installed, [] {
            qtHandler() = qInstallMessageHandler(&record);
            installLibraryMessageRouting();
        });
        {
            const std::lock_guard lock(mutex());
            sink() = &m_messages;
        }
        std::fflush(stderr);
        if (m_stderr.open()) {
            m_savedStderr = ::dup(STDERR_FILENO);
            ::dup2(m_stderr.handle(), STDERR_FILENO);
        }
    }
    ~MessageCapture() { finish(); }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    // Stops recording; what was written to stderr meanwhile, byte for byte.
    QByteArray finish()
    {
        if (m_savedStderr >= 0) {
            std::fflush(stderr);
            ::dup2(m_savedStderr, STDERR_FILENO);
            ::close(m_savedStderr);
            m_savedStderr = -1;
            m_stderr.seek(0);
            m_stderrBytes = m_stderr.readAll();
        }
        const std::lock_guard lock(mutex());
        sink() = nullptr;
        return m_stderrBytes;
    }
    [[nodiscard]] std::vector<CapturedMessage> messages() const
    {
        const std::lock_guard lock(mutex());
        return m_messages;
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static std::vector<CapturedMessage> *&sink()
    {
        static std::vector<CapturedMessage> *instance = nullptr;
        return instance;
    }
    static QtMessageHandler &qtHandler()
    {
        static QtMessageHandler instance = nullptr;
        return instance;
    }
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        {
            const std::lock_guard lock(mutex());
            if (sink()) {
                sink()->push_back({type, QString::fromUtf8(context.category ? context.category : "default"), text});
                return;
            }
        }
        qtHandler()(type, context, text);
    }

    std::vector<CapturedMessage> m_messages;
    QTemporaryFile m_stderr;
    int m_savedStderr = -1;
    QByteArray m_stderrBytes;
};

} // namespace kestrune::testing
