#pragma once

#include "model/agent.h"
#include "providers/cursor/cursor_composer.h"

#include <QString>

#include <vector>

namespace kestrune {

// Finds Cursor's chats (Linux and macOS locations): one project per workspace folder that has chats with a
// conversation, one session per chat. Workspaces without a local folder are labelled "Cursor (<first 8
// characters of their storage folder>)". Thread: any, blocking: never the main thread.
class CursorProjectProvider final : public Agent::ProjectProvider {
public:
    explicit CursorProjectProvider(QString home);

    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

private:
    QString m_home;
};

// One project's chats: each a composer id in the global database that listed it, with what the listing that
// found the project read of it there. Thread: any (immutable; each transcript is read anew).
class CursorProject final : public Agent::ProjectReader {
public:
    struct Composer {
        QString databasePath; // the global database
        QString composerId;
        CursorComposer::Summary summary;
    };

    explicit CursorProject(std::vector<Composer> composers);

    [[nodiscard]] const std::vector<Composer> &composers() const { return m_composers; }

    // The chats newest first, as the global database held them when the project was found; reads nothing.
    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

private:
    std::vector<Composer> m_composers;
};

} // namespace kestrune
