/*
 * Reads and writes the chat's font family and size through the user defaults, keeping no copy of
 * its own; both current() and update() replace an unlisted family and clamp the size.
 */
#include "app/chat_font_port.h"

#include "base/notification_center.h"
#include "base/user_defaults.h"

#include <QFontDatabase>

namespace kestrune {

ChatFontPort &ChatFontPort::shared()
{
    static ChatFontPort port;
    return port;
}

const QStringList &ChatFontPort::familyRawValues()
{
    static const QStringList families{QStringLiteral("system"), QStringLiteral("Source Sans 3"),
                                      QStringLiteral("Open Sans")};
    return families;
}

QString ChatFontPort::defaultFamily()
{
    return QStringLiteral("Source Sans 3");
}

ChatFontPort::Typography ChatFontPort::current() const
{
    // FIXME: read through the chat font settings of the rendering library once it lands.
    const auto &defaults = UserDefaults::standard();
    auto family = defaults.string(UserDefaultsKeys::chatFontFamily).value_or(defaultFamily());
    if (!familyRawValues().contains(family))
        family = defaultFamily();
    const auto size = defaults.number(UserDefaultsKeys::chatFontSize).value_or(kDefaultSize);
    // A stored size of 40 is read as 18, and one of 5 as 11.
    return {family, qBound(kMinimumSize, int(size), kMaximumSize)};
}

void ChatFontPort::update(const QString &family, int size)
{
    const Typography next{familyRawValues().contains(family) ? family : defaultFamily(),
                          qBound(kMinimumSize, size, kMaximumSize)};
    // Compared after clamping, so asking for 30 while 18 is in force, with the same family, stores
    // and posts nothing.
    if (next == current())
        return;
    auto &defaults = UserDefaults::standard();
    defaults.setString(UserDefaultsKeys::chatFontFamily, next.family);
    defaults.setNumber(UserDefaultsKeys::chatFontSize, next.size);
    // Posted after both values are stored, so an observer that calls current() gets the new pair.
    NotificationCenter::shared().post(Notifications::chatTypographyChanged);
}

QFont ChatFontPort::bodyFont() const
{
    const auto typography = current();
    QFont font = typography.family == QLatin1String("system") ? QFontDatabase::systemFont(QFontDatabase::GeneralFont)
                                                              : QFont(typography.family);
    // Replaces the size the system font came with, so both kinds of family follow the setting.
    font.setPixelSize(typography.size);
    return font;
}

} // namespace kestrune
