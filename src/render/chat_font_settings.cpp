#include "render/chat_font_settings.h"

#include "base/guarded.h"
#include "base/notification_center.h"
#include "base/user_defaults.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QResource>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kestrune {

namespace {

Q_LOGGING_CATEGORY(logFonts, "kestrune.fonts")

const QString kCodeFamily = QStringLiteral("JetBrains Mono");

int pixelSize(double size)
{
    return std::max(1, int(std::lround(size)));
}

QFont::Weight fontWeight(ChatFontSettings::Weight weight)
{
    switch (weight) {
    case ChatFontSettings::Weight::Regular:
        return QFont::Normal;
    case ChatFontSettings::Weight::Medium:
        return QFont::Medium;
    case ChatFontSettings::Weight::Semibold:
        return QFont::DemiBold;
    }
    return QFont::Normal;
}

// Asking the font database for its families is slow, and renderers ask for fonts often: a family once found
// stays found. A missing family is looked up again, so fonts registered later are still seen.
bool isFamilyAvailable(const QString &family)
{
    static Guarded<QStringList> found;
    if (found.withLock([&](const QStringList &families) { return families.contains(family); }))
        return true;
    if (!QFontDatabase::families().contains(family, Qt::CaseInsensitive))
        return false;
    found.withLock([&](QStringList &families) { families.append(family); });
    return true;
}

QFont systemFont(QFontDatabase::SystemFont kind, double size, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(kind);
    font.setPixelSize(pixelSize(size));
    font.setWeight(weight);
    return font;
}

QFont codeFont(double size, QFont::Weight weight)
{
    if (!isFamilyAvailable(kCodeFamily))
        return systemFont(QFontDatabase::FixedFont, size, weight);
    QFont font(kCodeFamily);
    font.setPixelSize(pixelSize(size));
    font.setWeight(weight);
    font.setStyleHint(QFont::Monospace);
    return font;
}

struct CurrentTypography {
    std::mutex mutex;
    std::optional<ChatFontSettings::Typography> typography;
};

CurrentTypography &currentTypography()
{
    static CurrentTypography current;
    return current;
}

// Call with the lock held.
ChatFontSettings::Typography &ensureCurrent(CurrentTypography &current)
{
    if (!current.typography) {
        const ChatFontSettings stored = ChatFontSettings::load();
        current.typography = ChatFontSettings::resolve(stored.family, stored.size);
    }
    return *current.typography;
}

} // namespace

QString ChatFontSettings::rawValue(Family family)
{
    switch (family) {
    case Family::System:
        return QStringLiteral("system");
    case Family::SourceSans:
        return QStringLiteral("Source Sans 3");
    case Family::OpenSans:
        return QStringLiteral("Open Sans");
    }
    return {};
}

std::optional<ChatFontSettings::Family> ChatFontSettings::familyFromRaw(const QString &raw)
{
    for (const Family family : allFamilies()) {
        if (rawValue(family) == raw)
            return family;
    }
    return std::nullopt;
}

QString ChatFontSettings::title(Family family)
{
    // The system family is whatever the desktop's interface font is.
    return family == Family::System ? QStringLiteral("System") : rawValue(family);
}

ChatFontSettings ChatFontSettings::load(const UserDefaults &defaults)
{
    ChatFontSettings settings;
    if (const auto raw = defaults.string(UserDefaultsKeys::chatFontFamily))
        settings.family = familyFromRaw(*raw).value_or(Family::SourceSans);
    if (const auto size = defaults.number(UserDefaultsKeys::chatFontSize); size && std::isfinite(*size))
        settings.size = std::clamp(*size, kMinimumSize, kMaximumSize);
    return settings;
}

ChatFontSettings ChatFontSettings::load()
{
    return load(UserDefaults::standard());
}

void ChatFontSettings::save(Family family, double size, UserDefaults &defaults)
{
    defaults.setString(UserDefaultsKeys::chatFontFamily, rawValue(family));
    defaults.setNumber(UserDefaultsKeys::chatFontSize, size);
}

QFont ChatFontSettings::bodyFont(Family family, double size, Weight weight)
{
    if (family != Family::System) {
        const QString name = rawValue(family);
        if (isFamilyAvailable(name)) {
            QFont font(name);
            font.setPixelSize(pixelSize(size));
            font.setWeight(fontWeight(weight));
            return font;
        }
    }
    return systemFont(QFontDatabase::GeneralFont, size, fontWeight(weight));
}

ChatFontSettings::Typography ChatFontSettings::resolve(Family family, double size)
{
    return Typography{
        family,
        size,
        bodyFont(family, size, Weight::Regular),
        codeFont(size - 2, QFont::Normal),
        codeFont(size - 2, QFont::DemiBold),
    };
}

QFont ChatFontSettings::headingFont(int level)
{
    Family family;
    double size;
    {
        CurrentTypography &state = currentTypography();
        std::lock_guard lock(state.mutex);
        const Typography &typography = ensureCurrent(state);
        family = typography.family;
        size = typography.size + (level <= 2 ? 2 : 0);
    }
    return bodyFont(family, size, Weight::Semibold);
}

ChatFontSettings::Typography ChatFontSettings::current()
{
    CurrentTypography &state = currentTypography();
    std::lock_guard lock(state.mutex);
    return ensureCurrent(state);
}

void ChatFontSettings::update(Family family, double size)
{
    CurrentTypography &state = currentTypography();
    {
        std::lock_guard lock(state.mutex);
        const Typography &typography = ensureCurrent(state);
        if (typography.family == family && typography.size == size)
            return;
    }
    save(family, size, UserDefaults::standard());
    Typography resolved = resolve(family, size);
    {
        std::lock_guard lock(state.mutex);
        state.typography = std::move(resolved);
    }
    NotificationCenter::shared().post(Notifications::chatTypographyChanged);
}

void registerBundledFonts()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            qCWarning(logFonts) << "fonts need a QGuiApplication; the system fonts are used";
            return;
        }
        const QDir folder(QStringLiteral(":/kestrune/fonts"));
        const QStringList files = folder.entryList(QDir::Files, QDir::Name);
        if (files.isEmpty())
            qCWarning(logFonts) << "the build carries no fonts; the system fonts are used";
        QStringList families;
        for (const QString &file : files) {
            // By its bytes rather than by its path: Qt reads a font registered by a path inside the resources into
            // a copy of its own, in the font database and again in every thread that measures or draws text with
            // it, and each thread keeps its copy. The resources store the fonts uncompressed: registered by those
            // bytes, every thread's font reads them in place.
            const QResource resource(folder.filePath(file));
            const int id = QFontDatabase::addApplicationFontFromData(resource.uncompressedData());
            if (id < 0)
                qCWarning(logFonts) << "cannot load the font" << file;
            else
                families += QFontDatabase::applicationFontFamilies(id);
        }
        // The system's fallback for a character these fonts lack comes from their look-alikes, whose
        // black-and-white symbols cover a few emoji (faces, not a rocket) ahead of the colour emoji font.
        // The desktop's own fonts keep the system's choice.
        const QString emoji = QStringLiteral("Noto Color Emoji");
        if (!QFontDatabase::hasFamily(emoji)) {
            qCWarning(logFonts) << "the colour emoji font (fonts-noto-color-emoji) is missing; emoji may show as boxes";
            return;
        }
        families.removeDuplicates();
        for (const QString &family : std::as_const(families))
            QFont::insertSubstitution(family, emoji);
    });
}

} // namespace kestrune
