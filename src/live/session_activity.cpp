#include "live/session_activity.h"

#include "base/notification_center.h"

namespace kestrune {

SessionActivity &SessionActivity::shared()
{
    static SessionActivity activity;
    return activity;
}

QString SessionActivity::key(Agent::ProviderType provider, const QString &sessionId)
{
    return Agent::rawValue(provider) + u'|' + sessionId;
}

void SessionActivity::start()
{
    // FIXME: the process inspection and control-socket client that fill byKey are not built yet.
    m_started = true;
}

void SessionActivity::setLive(QHash<QString, Live> live)
{
    const auto same = [](const Live &a, const Live &b) {
        return a.provider == b.provider && a.sessionId == b.sessionId && a.pid == b.pid && a.cwd == b.cwd
            && a.claudeConfigDir == b.claudeConfigDir && a.state == b.state && a.since == b.since;
    };
    bool changed = live.size() != m_byKey.size();
    for (auto it = live.cbegin(); !changed && it != live.cend(); ++it) {
        const auto old = m_byKey.constFind(it.key());
        changed = old == m_byKey.cend() || !same(*old, *it);
    }
    m_byKey = std::move(live);
    if (changed)
        NotificationCenter::shared().post(Notifications::sessionActivityChanged);
}

std::optional<SessionActivity::State> SessionActivity::state(const Agent::Session &session) const
{
    const auto it = m_byKey.constFind(key(session.providerType(), session.id()));
    if (it == m_byKey.cend())
        return std::nullopt;
    return it->state;
}

QString stateTitle(SessionActivity::State state)
{
    switch (state) {
    case SessionActivity::State::AwaitingApproval: return QStringLiteral("Waiting for approval");
    case SessionActivity::State::AskedQuestion: return QStringLiteral("Asked you a question");
    case SessionActivity::State::Working: return QStringLiteral("Working");
    case SessionActivity::State::RunningCommand: return QStringLiteral("Running a command");
    case SessionActivity::State::Waiting: return QStringLiteral("Waiting for input");
    }
    return {};
}

QColor stateColor(SessionActivity::State state)
{
    switch (state) {
    case SessionActivity::State::AwaitingApproval: return QColor(0xff, 0x3b, 0x30);
    case SessionActivity::State::AskedQuestion: return QColor(0xaf, 0x52, 0xde);
    case SessionActivity::State::Working: return QColor(0x34, 0xc7, 0x59);
    case SessionActivity::State::RunningCommand: return QColor(0xff, 0x95, 0x00);
    case SessionActivity::State::Waiting: return QColor(0x00, 0x7a, 0xff);
    }
    return {};
}

std::optional<qint32> livePid(const Agent::Session &session)
{
    const auto &live = SessionActivity::shared().byKey();
    const auto it = live.constFind(SessionActivity::key(session.providerType(), session.id()));
    if (it == live.cend() || !it->pid || *it->pid < 1)
        return std::nullopt;
    return it->pid;
}

namespace {

QString shellQuoted(const QString &text)
{
    auto quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

std::optional<QString> resumeCommandLine(const Agent::Session &session, const Agent::Project &project)
{
    QString command;
    switch (session.providerType()) {
    case Agent::ProviderType::Claude: command = QStringLiteral("claude --resume "); break;
    case Agent::ProviderType::Openai: command = QStringLiteral("codex resume "); break;
    default: return std::nullopt;
    }
    return QStringLiteral("cd ") + shellQuoted(project.path) + QStringLiteral(" && ") + command
        + shellQuoted(session.id());
}

} // namespace kestrune
