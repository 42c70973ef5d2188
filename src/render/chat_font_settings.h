#pragma once

#include <QFont>
#include <QString>

#include <array>
#include <optional>

namespace kestrune {

class UserDefaults;

// The user's chat typography (a text family and a size in points) and the fonts derived from it. The
// process-wide current value is created on first use from the user defaults and replaced only by update();
// every renderer reads it at the moment it renders. Sizes are points, i.e. logical pixels: fonts are sized
// with setPixelSize. Thread: any (the current value is internally locked); update() on the main thread.
struct ChatFontSettings {
    enum class Family { System, SourceSans, OpenSans };
    enum class Weight { Regular, Medium, Semibold };

    // The current fonts, five values always replaced together.
    struct Typography {
        Family family = Family::SourceSans;
        double size = kDefaultSize;
        QFont bodyFont;     // the family at size, regular
        QFont codeFont;     // JetBrains Mono Regular at size - 2
        QFont codeBoldFont; // JetBrains Mono SemiBold at size - 2
    };

    static constexpr double kDefaultSize = 14;
    static constexpr double kMinimumSize = 11;
    static constexpr double kMaximumSize = 18;

    Family family = Family::SourceSans;
    double size = kDefaultSize;

    bool operator==(const ChatFontSettings &) const = default;

    // Every family in the order the settings window lists them.
    [[nodiscard]] static constexpr std::array<Family, 3> allFamilies()
    {
        return {Family::System, Family::SourceSans, Family::OpenSans};
    }
    // The stored value ("system", "Source Sans 3", "Open Sans"), also the font family name of the last two.
    [[nodiscard]] static QString rawValue(Family family);
    [[nodiscard]] static std::optional<Family> familyFromRaw(const QString &raw);
    // The name shown in the settings window.
    [[nodiscard]] static QString title(Family family);

    // The stored setting: "chatFontFamily" (Source Sans 3 when absent or unknown) and "chatFontSize"
    // (14 when absent or not a number, clamped to 11...18).
    [[nodiscard]] static ChatFontSettings load(const UserDefaults &defaults);
    [[nodiscard]] static ChatFontSettings load();
    // Stores the setting as given (no clamping).
    static void save(Family family, double size, UserDefaults &defaults);

    // The text font of a family at a size and weight; the system font when the family is not available.
    [[nodiscard]] static QFont bodyFont(Family family, double size, Weight weight);
    [[nodiscard]] static Typography resolve(Family family, double size);
    // Semibold in the current family: size + 2 for levels 1 and 2, the current size for deeper levels.
    [[nodiscard]] static QFont headingFont(int level);

    // A copy of the current typography, taken under the lock.
    [[nodiscard]] static Typography current();
    // Replaces the current typography and stores it, then posts "kestrune.chatTypographyChanged" (no
    // object); nothing at all happens when family and size equal the current ones. Thread: main.
    static void update(Family family, double size);
};

// Makes the fonts that the application carries (JetBrains Mono, Source Sans 3, Open Sans) known to the
// process, with the system's colour emoji font as their fallback for emoji.
// Call once after the QGuiApplication exists and before anything renders; later calls do nothing.
// Thread: main.
void registerBundledFonts();

} // namespace kestrune
