#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>
#include <mutex>
#include <vector>

namespace kestrune {

// The system's notification names.
namespace Notifications {
inline const QString sessionsChanged = QStringLiteral("kestrune.sessionsChanged");
inline const QString sessionActivityChanged = QStringLiteral("kestrune.sessionActivityChanged");
inline const QString messageRerendered = QStringLiteral("kestrune.messageRerendered");
inline const QString chatTypographyChanged = QStringLiteral("kestrune.chatTypographyChanged");
inline const QString agentFilterChanged = QStringLiteral("kestrune.agentFilterChanged");
inline const QString chatSessionShown = QStringLiteral("kestrune.chatSessionShown");
} // namespace Notifications

struct Notification {
    QString name;
    QVariant object;
    QVariantHash userInfo;
};

// Process-wide publish/subscribe by notification name. Observers run synchronously on the posting
// thread, in the order they were added. Thread: any (internally locked; never locked while observers run).
class NotificationCenter final {
public:
    using Observer = std::function<void(const Notification &)>;
    using Token = quint64;

    [[nodiscard]] static NotificationCenter &shared();

    Token addObserver(const QString &name, Observer observer);
    void removeObserver(Token token);
    void post(const QString &name, const QVariant &object = {}, const QVariantHash &userInfo = {});

private:
    struct Entry {
        Token token;
        QString name;
        std::shared_ptr<Observer> observer;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    Token m_nextToken = 1;
};

// Removes its observer when destroyed; hold one per observation in the observing object.
class ObserverToken final {
public:
    ObserverToken() = default;
    ObserverToken(NotificationCenter::Token token) : m_token(token) {}
    ~ObserverToken() { reset(); }
    ObserverToken(ObserverToken &&other) noexcept : m_token(std::exchange(other.m_token, 0)) {}
    ObserverToken &operator=(ObserverToken &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_token = std::exchange(other.m_token, 0);
        }
        return *this;
    }
    void reset()
    {
        if (m_token)
            NotificationCenter::shared().removeObserver(std::exchange(m_token, 0));
    }

private:
    NotificationCenter::Token m_token = 0;
};

} // namespace kestrune
