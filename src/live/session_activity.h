#pragma once

#include "base/date.h"
#include "model/agent.h"
#include "model/provider_type.h"

#include <QColor>
#include <QHash>
#include <QString>

#include <optional>

namespace kestrune {

// The sessions that are running right now and what each is doing, keyed by "<kind raw value>|<session id>".
// This holds the shape the rest of the program relies on; detecting live sessions comes with the poll
// that fills byKey (until then it stays empty). Thread: main only.
class SessionActivity final {
public:
    // In the order lists sort by: the state that needs the user most comes first.
    enum class State { AwaitingApproval, AskedQuestion, Working, RunningCommand, Waiting };

    struct Live {
        Agent::ProviderType provider = Agent::ProviderType::Unknown;
        QString sessionId;
        std::optional<qint32> pid;
        QString cwd;
        std::optional<QString> claudeConfigDir;
        State state = State::Waiting;
        Date since;
    };

    [[nodiscard]] static SessionActivity &shared();

    // "<kind raw value>|<session id>": the key of byKey and of the active-session menu entries.
    [[nodiscard]] static QString key(Agent::ProviderType provider, const QString &sessionId);

    // Starts the repeating poll; a second call does nothing.
    void start();
    [[nodiscard]] bool isStarted() const { return m_started; }

    [[nodiscard]] const QHash<QString, Live> &byKey() const { return m_byKey; }
    // Replaces the live sessions and posts "kestrune.sessionActivityChanged" when anything changed.
    void setLive(QHash<QString, Live> live);
    [[nodiscard]] std::optional<State> state(const Agent::Session &session) const;

private:
    QHash<QString, Live> m_byKey;
    bool m_started = false;
};

[[nodiscard]] QString stateTitle(SessionActivity::State state);
// The state's system colour: red, purple, green, orange, blue.
[[nodiscard]] QColor stateColor(SessionActivity::State state);

// The live process of a session, for the title bar's resume button; none when the session is not live.
[[nodiscard]] std::optional<qint32> livePid(const Agent::Session &session);

// The shell command that resumes a session in a terminal; none for agents that cannot be resumed.
[[nodiscard]] std::optional<QString> resumeCommandLine(const Agent::Session &session, const Agent::Project &project);

} // namespace kestrune
