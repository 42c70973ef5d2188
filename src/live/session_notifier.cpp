#include "live/session_notifier.h"

#include "base/user_defaults.h"

namespace kestrune {

SessionNotifier &SessionNotifier::shared()
{
    static SessionNotifier notifier;
    return notifier;
}

bool SessionNotifier::isEnabled()
{
    return UserDefaults::standard().boolean(UserDefaultsKeys::notifyLiveSessions).value_or(true);
}

void SessionNotifier::activityChanged()
{
    // FIXME: compose desktop notifications once live states are detected.
}

} // namespace kestrune
