#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QDBusPendingCallWatcher;

namespace kestrune {

// The desktop's notifications: org.freedesktop.Notifications on the session bus. A notification is known by
// an identifier of ours; posting again under the same identifier replaces the one shown, and a click on it
// (its default action) reports the identifier. Every call is asynchronous, so a slow or missing
// notification service never holds up the caller. Thread: main only.
class DesktopNotifications final : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString identifier;
        QString summary;
        QString body;
        bool sound = false;
        bool operator==(const Request &) const = default;
    };

    explicit DesktopNotifications(QDBusConnection connection, QObject *parent = nullptr);
    // On the user's session bus.
    [[nodiscard]] static DesktopNotifications &shared();

    // Asks the notification service for its capabilities (which starts it when the bus can); done gets
    // whether it answered.
    void checkAvailable(std::function<void(bool available)> done);
    // Shows a notification, replacing the one shown under the same identifier.
    void post(const Request &request);

    // The user clicked the notification of this identifier.
    std::function<void(const QString &identifier)> onActivated;

private slots:
    void actionInvoked(uint id, const QString &actionKey);
    void notificationClosed(uint id, uint reason);

private:
    void send(const Request &request, uint replacesId);
    void delivered(const QString &identifier, std::optional<uint> id);

    QDBusConnection m_connection;
    // Whether the service renders markup in bodies, so that our text must be escaped.
    bool m_bodyMarkup = false;
    QHash<QString, uint> m_ids;        // identifier → the service's id of the notification shown
    QHash<uint, QString> m_identifiers; // and back
    // Identifiers whose Notify has not been answered yet, with the request that came meanwhile, if any:
    // it goes out once the id to replace is known.
    QHash<QString, std::optional<Request>> m_waiting;
};

} // namespace kestrune
