#pragma once

#include "model/agent.h"

#include <QHash>
#include <QString>

#include <vector>

namespace kestrune {

// Finds Gemini CLI's chats under "<home>/.gemini/tmp": one folder per project holding a "chats" folder of
// JSON documents. The folder is named by the SHA-256 of the project's path, matched against every project
// path the other agents' stores reveal; newer versions name it after the project instead, keep the path in
// its ".project_root" file and move the chats there, which still record the old folder's hash: both folders
// give one project. A folder matched no way is labelled "Gemini (" + 8 characters + ")".
// Thread: any, blocking: never the main thread.
class GeminiProjectProvider final : public Agent::ProjectProvider {
public:
    explicit GeminiProjectProvider(QString home);

    // Every project has been handed to sink when this returns; folders that name the same project give one.
    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

    // Hash → path of every known project path (KnownProjectPaths::all), hashed exactly as written.
    [[nodiscard]] static QHash<QString, QString> projectPathsByHash(const QString &home);

private:
    QString m_home;
};

// The Gemini half of one project: its chat documents in listing order. Listing decodes every document
// whole; one that is not a chat is left out, and a chat found in two folders (same session id and file
// name) is listed once, from the newer file. Thread: any.
class GeminiProject final : public Agent::ProjectReader {
public:
    explicit GeminiProject(std::vector<QString> chatFiles);

    [[nodiscard]] const std::vector<QString> &chatFiles() const { return m_chatFiles; }

    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    // Fails only when the file cannot be read; a document that is not a chat gives no messages.
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

    // The session of one chat document; nothing when it cannot be read or is not a chat.
    [[nodiscard]] static std::optional<Agent::Session> session(const QString &filePath, const QString &projectId);

private:
    std::vector<QString> m_chatFiles;
};

} // namespace kestrune
