#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace kestrune {

// The chat typography as the settings window and the chat pane see it: a family ("system", "Source Sans 3",
// "Open Sans") and a size of 11 to 18 px, kept in the user defaults ("chatFontFamily", "chatFontSize");
// a change posts "kestrune.chatTypographyChanged". The one place the window reaches the chat font
// settings through. Thread: main only.
class ChatFontPort final {
public:
    static constexpr int kMinimumSize = 11;
    static constexpr int kMaximumSize = 18;
    static constexpr int kDefaultSize = 14;

    struct Typography {
        QString family; // a raw value of familyRawValues()
        int size = kDefaultSize;
        bool operator==(const Typography &) const = default;
    };

    [[nodiscard]] static ChatFontPort &shared();

    // The families in the order the settings window lists them.
    [[nodiscard]] static const QStringList &familyRawValues();
    // The default family: also what an unknown stored or chosen value becomes.
    [[nodiscard]] static QString defaultFamily();

    [[nodiscard]] Typography current() const;
    // Stores both and announces the change when either differs; equal values do nothing.
    void update(const QString &family, int size);
    // The body font of the current typography.
    [[nodiscard]] QFont bodyFont() const;
};

} // namespace kestrune
