#pragma once

#include "model/agent.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace kestrune {

// Finds OpenHands' conversations under "<home>/.openhands/conversations" and groups them by working folder;
// the conversations without a readable one form the project "OpenHands". Thread: any, blocking.
class OpenHandsProjectProvider final : public Agent::ProjectProvider {
public:
    explicit OpenHandsProjectProvider(QString home);

    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

    static constexpr QStringView kFallbackProjectId = u"OpenHands";

private:
    QString m_home;
};

// The OpenHands half of one project: its conversation folders in listing order.
class OpenHandsProject final : public Agent::ProjectReader {
public:
    explicit OpenHandsProject(std::vector<QString> conversationFolders);

    [[nodiscard]] const std::vector<QString> &conversationFolders() const { return m_conversationFolders; }

    [[nodiscard]] std::vector<Agent::Session> loadSessions(const Agent::Project &project) const override;
    // Never fails: a deleted conversation reads as an empty one.
    [[nodiscard]] Agent::MessagesResult loadMessages(const Agent::Project &project,
                                                     const Agent::Session &session) const override;

private:
    std::vector<QString> m_conversationFolders;
};

} // namespace kestrune
