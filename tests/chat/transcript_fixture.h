#pragma once

#include "model/agent.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kestrune::testing {

// Lines of a Claude Code transcript, as the agent writes them.
namespace ClaudeLine {
QByteArray user(const char *uuid, const char *text);
QByteArray assistant(const char *uuid, const char *text);
QByteArray toolCall(const char *uuid, const char *callId, const char *command);
QByteArray toolResult(const char *uuid, const char *callId, const char *output);
QByteArray thinking(const char *uuid, const char *thought);
} // namespace ClaudeLine

// A Claude Code session file in a folder of its own, written and grown by the test.
class TranscriptFile {
public:
    TranscriptFile();

    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] Agent::Session session() const;
    [[nodiscard]] Agent::Project project() const;

    void write(const QByteArray &bytes) const;
    void append(const QByteArray &bytes) const;

private:
    QTemporaryDir m_folder;
    QString m_path;
};

} // namespace kestrune::testing
