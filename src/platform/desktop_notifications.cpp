#include "platform/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace kestrune {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The action the service invokes when the notification itself is clicked.
const QString kDefaultAction = QStringLiteral("default");

QDBusMessage call(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{
    m_connection.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                         SLOT(actionInvoked(uint, QString)));
    m_connection.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                         SLOT(notificationClosed(uint, uint)));
}

DesktopNotifications &DesktopNotifications::shared()
{
    static auto *notifications = new DesktopNotifications(QDBusConnection::sessionBus());
    return *notifications;
}

void DesktopNotifications::checkAvailable(std::function<void(bool)> done)
{
    if (!m_connection.isConnected()) {
        done(false);
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, done = std::move(done)](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                const QDBusPendingReply<QStringList> reply = *finished;
                if (reply.isValid())
                    m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
                done(reply.isValid());
            });
}

void DesktopNotifications::post(const Request &request)
{
    if (const auto waiting = m_waiting.find(request.identifier); waiting != m_waiting.end()) {
        *waiting = request;
        return;
    }
    send(request, m_ids.value(request.identifier, 0));
}

void DesktopNotifications::send(const Request &request, uint replacesId)
{
    QVariantMap hints;
    if (request.sound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    // Text from transcripts must show as written, never as markup.
    const QString body = m_bodyMarkup ? request.body.toHtmlEscaped() : request.body;
    QDBusMessage message = call(QStringLiteral("Notify"));
    message << QStringLiteral("Kestrune") << replacesId << QStringLiteral("kestrune") << request.summary << body
            << QStringList{kDefaultAction, QStringLiteral("Open")} << hints << -1;
    m_waiting.insert(request.identifier, std::nullopt);
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier = request.identifier](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                delivered(identifier, reply.isValid() ? std::optional(reply.value()) : std::nullopt);
            });
}

void DesktopNotifications::delivered(const QString &identifier, std::optional<uint> id)
{
    if (id) {
        if (const auto old = m_ids.constFind(identifier); old != m_ids.cend() && *old != *id)
            m_identifiers.remove(*old);
        m_ids.insert(identifier, *id);
        m_identifiers.insert(*id, identifier);
    }
    const auto next = m_waiting.take(identifier);
    if (next)
        send(*next, m_ids.value(identifier, 0));
}

void DesktopNotifications::actionInvoked(uint id, const QString &actionKey)
{
    const auto identifier = m_identifiers.constFind(id);
    if (identifier == m_identifiers.cend() || actionKey != kDefaultAction || !onActivated)
        return;
    onActivated(*identifier);
}

void DesktopNotifications::notificationClosed(uint id, uint)
{
    const auto identifier = m_identifiers.take(id);
    if (!identifier.isEmpty() && m_ids.value(identifier) == id)
        m_ids.remove(identifier);
}

} // namespace kestrune
