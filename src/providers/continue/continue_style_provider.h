#pragma once

#include "model/agent.h"

#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// Finds the sessions of Continue or PearAI (the same store layout in different folders under the home folder)
// and groups them into one project per workspace folder; sessions that name none form the project named
// after the agent ("Continue", "PearAI"). Thread: any, blocking: never the main thread.
class ContinueStyleProvider final : public Agent::ProjectProvider {
public:
    // relativeDir: the sessions folder below home (".continue/sessions").
    ContinueStyleProvider(QString home, QString relativeDir, Agent::ProviderType providerType);

    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }
    [[nodiscard]] const QString &relativeDir() const { return m_relativeDir; }
    [[nodiscard]] Agent::ProviderType providerType() const { return m_providerType; }
    [[nodiscard]] QString sessionsFolder() const;

private:
    QString m_home;
    QString m_relativeDir;
    Agent::ProviderType m_providerType;
};

// One project's sessions as the index listed them when the project was found; listing reads no index again.
class ContinueStyleProject final : public Agent::ProjectReader {
public:
    struct StoredEntry {
        QString sessionId; // always one path component
        std::optional<QString> title;
        std::optional<QString> dateCreated; // decimal milliseconds since 1970, as the index wrote it
    };

    ContinueStyleProject(QString sessionsFolder, std::vector<StoredEntry> entries, Agent::ProviderType providerType);

    [[nodiscard]] const QString &sessionsFolder() const { return m_sessionsFolder; }
    [[nodiscard]] const std::vector<StoredEntry> &entries() const { return m_entries; }

    // Sessions are dated by the index, else by their document's modification, else the distant past.
    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

    [[nodiscard]] Agent::Session session(const StoredEntry &entry, const QString &projectId) const;

    // The messages of the session document at path, labelled with the kind; fails only when it cannot be read.
    [[nodiscard]] static Agent::MessagesResult readSession(const QString &path, Agent::ProviderType providerType);

private:
    QString m_sessionsFolder;
    std::vector<StoredEntry> m_entries;
    Agent::ProviderType m_providerType;
};

} // namespace kestrune
