#pragma once

#include "base/notification_center.h"
#include "model/provider_type.h"

#include <QSet>
#include <QString>

namespace kestrune {

// The agent kinds the user has hidden from the sidebar, kept in the user defaults under
// "disabledAgentProviders". Thread: main only.
class AgentFilter final {
public:
    enum class State { Enabled, Disabled };

    // The process-wide filter, read from the user defaults on first use.
    [[nodiscard]] static AgentFilter &shared();
    // Notification name, posted with no object and no user info whenever setProvider runs.
    static inline const QString &didChangeNotification = Notifications::agentFilterChanged;

    // Reads the stored kinds; raw values of no kind are dropped, and anything but a list of texts reads as
    // no hidden kinds.
    AgentFilter();

    [[nodiscard]] const QSet<Agent::ProviderType> &disabled() const { return m_disabled; }
    // Replaces the set wholesale; the caller saves and posts the notification itself.
    void setDisabled(QSet<Agent::ProviderType> disabled) { m_disabled = std::move(disabled); }

    // Shows or hides one kind, saves, and posts didChangeNotification even when nothing changed.
    void setProvider(Agent::ProviderType type, State state);
    // Writes the raw values of the hidden kinds, sorted, so the stored order never depends on the set's.
    void save() const;

private:
    QSet<Agent::ProviderType> m_disabled;
};

} // namespace kestrune
