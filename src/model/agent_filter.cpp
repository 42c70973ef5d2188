/*
 * Keeps the hidden agent kinds in memory and mirrors them to the user defaults: the constructor
 * loads the stored list, and setProvider changes the set, saves it, then posts the change.
 */
#include "model/agent_filter.h"

#include "base/notification_center.h"
#include "base/user_defaults.h"

#include <algorithm>

namespace kestrune {

AgentFilter &AgentFilter::shared()
{
    static AgentFilter filter;
    return filter;
}

AgentFilter::AgentFilter()
{
    const auto stored = UserDefaults::standard().stringList(UserDefaultsKeys::disabledAgentProviders);
    if (!stored)
        return;
    for (const QString &raw : *stored) {
        // A raw value that names no kind is skipped, so the next save, which replaces the whole
        // stored list, drops it there as well.
        if (const auto type = Agent::providerTypeFromRaw(raw))
            m_disabled.insert(*type);
    }
}

void AgentFilter::setProvider(Agent::ProviderType type, State state)
{
    if (state == State::Enabled)
        m_disabled.remove(type);
    else
        m_disabled.insert(type);
    save();
    // Posted last, so observers find the set already changed and the save already made.
    NotificationCenter::shared().post(didChangeNotification);
}

void AgentFilter::save() const
{
    QStringList raws;
    raws.reserve(m_disabled.size());
    for (const Agent::ProviderType type : m_disabled)
        raws.append(Agent::rawValue(type));
    // Plain code-unit order, not the locale's: the stored list must not depend on the user's language.
    std::sort(raws.begin(), raws.end());
    UserDefaults::standard().setStringList(UserDefaultsKeys::disabledAgentProviders, raws);
}

} // namespace kestrune
