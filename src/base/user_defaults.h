#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

class QTemporaryDir;

namespace kestrune {

// The keys the application keeps in its user defaults.
namespace UserDefaultsKeys {
inline const QString chatFontFamily = QStringLiteral("chatFontFamily");             // string
inline const QString chatFontSize = QStringLiteral("chatFontSize");                 // number
inline const QString notifyLiveSessions = QStringLiteral("notifyLiveSessions");     // boolean
inline const QString sidebarMode = QStringLiteral("sidebarMode");                   // integer
inline const QString disabledAgentProviders = QStringLiteral("disabledAgentProviders"); // list of strings
} // namespace UserDefaultsKeys

// The application's own settings, organisation and application "Kestrune". QSettings keeps them in a JSON
// file rather than the native INI file, because INI gives every value back as text and a one-element list
// back as a plain string; here each value reads back with the type it was written with. A getter gives
// nothing when the key is missing or holds another type. Every change is written to disk at once. A file
// that cannot be read is copied to "<file>.damaged" before it is replaced.
// Under tests (KESTRUNE_TESTING set) the file lives in a private temporary folder, never in the user's settings;
// when that folder cannot be made, the process stops with a message saying so.
// Thread: any (internally locked).
class UserDefaults final {
public:
    [[nodiscard]] static UserDefaults &standard();

    // Values kept in the given file instead (tests, tools).
    explicit UserDefaults(const QString &fileName);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    [[nodiscard]] bool contains(const QString &key) const;
    [[nodiscard]] std::optional<QString> string(const QString &key) const;
    [[nodiscard]] std::optional<bool> boolean(const QString &key) const;
    // An integer, or a number without a fractional part that fits.
    [[nodiscard]] std::optional<qint64> integer(const QString &key) const;
    // Any number, integers included.
    [[nodiscard]] std::optional<double> number(const QString &key) const;
    // A list whose every element is a string.
    [[nodiscard]] std::optional<QStringList> stringList(const QString &key) const;

    void setString(const QString &key, const QString &value);
    void setBoolean(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    void setNumber(const QString &key, double value);
    void setStringList(const QString &key, const QStringList &value);
    void remove(const QString &key);

    // Where the values are kept.
    [[nodiscard]] QString fileName() const;
    // Under tests, the private folder of standard() that holds its file, made for it alone: a test whose process
    // ends without destructors removes it by this path. Empty otherwise.
    [[nodiscard]] QString testingFolder() const;

private:
    UserDefaults();
    void keepDamagedFile();
    [[nodiscard]] QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);

    mutable std::mutex m_mutex;
    std::unique_ptr<QTemporaryDir> m_testingFolder; // declared first: outlives the settings that write into it
    std::unique_ptr<QSettings> m_settings;
};

} // namespace kestrune
