/*
 * Builds transcript lines as JSON and keeps them in a temporary session file. Each ClaudeLine
 * function returns one whole line with its line break, so a test can join several with + and pass
 * them to write, which replaces the contents, or to append.
 */
#include "transcript_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kestrune::testing {

namespace ClaudeLine {

namespace {

// The pieces go in without JSON escaping, so a text with a quote or backslash must arrive already
// escaped.
QByteArray entry(const char *type, const char *uuid, const QByteArray &message)
{
    return QByteArray(R"({"type":")") + type + R"(","uuid":")" + uuid
        + R"(","timestamp":"2026-03-02T09:00:00Z","message":)" + message + "}\n";
}

} // namespace

QByteArray user(const char *uuid, const char *text)
{
    return entry("user", uuid, QByteArray(R"({"role":"user","content":")") + text + R"("})");
}

QByteArray assistant(const char *uuid, const char *text)
{
    return entry("assistant", uuid,
                 QByteArray(R"({"role":"assistant","model":"claude-test","content":[{"type":"text","text":")") + text
                     + R"("}]})");
}

QByteArray toolCall(const char *uuid, const char *callId, const char *command)
{
    return entry("assistant", uuid,
                 QByteArray(R"({"role":"assistant","content":[{"type":"tool_use","id":")") + callId
                     + R"(","name":"Bash","input":{"command":")" + command + R"("}}]})");
}

// A result is an entry of type user; callId must repeat the id given to toolCall.
QByteArray toolResult(const char *uuid, const char *callId, const char *output)
{
    return entry("user", uuid,
                 QByteArray(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":")") + callId
                     + R"(","content":")" + output + R"("}]})");
}

QByteArray thinking(const char *uuid, const char *thought)
{
    return entry("assistant", uuid,
                 QByteArray(R"({"role":"assistant","content":[{"type":"thinking","thinking":")") + thought
                     + R"("}]})");
}

} // namespace ClaudeLine

// m_folder is declared before m_path, so the folder exists when the path is built. The empty write
// creates the file.
TranscriptFile::TranscriptFile() : m_path(m_folder.filePath(QStringLiteral("5e55a0a1-0000-4000-8000-000000000001.jsonl")))
{
    write({});
}

Agent::Session TranscriptFile::session() const
{
    return Agent::Session(std::nullopt, QStringLiteral("5e55a0a1-0000-4000-8000-000000000001"), m_path,
                          QStringLiteral("-tmp-app"), Date(), Agent::ProviderType::Claude);
}

Agent::Project TranscriptFile::project() const
{
    return Agent::Project(QStringLiteral("-tmp-app"), m_folder.path());
}

// A failed ASSERT leaves only this function, and the calling test goes on. The QFile closes on
// return, which flushes the bytes before the caller continues.
void TranscriptFile::write(const QByteArray &bytes) const
{
    QFile file(m_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void TranscriptFile::append(const QByteArray &bytes) const
{
    QFile file(m_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace kestrune::testing
