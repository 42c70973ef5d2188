/*
 * Stores typed settings as one JSON object, through a format of its own registered with QSettings.
 * Both constructors open the file and then look for damage before any change can replace it. The
 * typed getters read through value() and check the stored type on their own copy, after the lock
 * is released; the typed setters go through setValue(), which writes the file before it returns.
 */
#include "base/user_defaults.h"

#include "base/testing.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTemporaryDir>

#include <cmath>

namespace kestrune {

namespace {

// A file that is not a JSON object fails the read: QSettings then reports a format error and leaves the
// file alone instead of overwriting the user's values.
bool readJson(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray bytes = device.readAll();
    // An empty file, or one of white space only, holds no settings and is not damaged.
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    // Only top-level names become keys: a nested object is one map value under its name.
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), it.value().toVariant());
    return true;
}

bool writeJson(QIODevice &device, const QSettings::SettingsMap &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    // write() gives -1 on failure, otherwise the number of bytes.
    return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat()
{
    // Registered once for the process, since each registerFormat() call takes another of the few
    // custom formats QSettings allows.
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
}

// Neither a bool nor a text of digits counts, though QVariant would convert both.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    // Destroyed at a normal exit, when QTemporaryDir removes the testing folder and the file in
    // it.
    static UserDefaults defaults;
    return defaults;
}

UserDefaults::UserDefaults()
{
    const QString name = QStringLiteral("Kestrune");
    if (isRunningTests()) {
        m_testingFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kestrune-defaults-XXXXXX"));
        // Without it the settings would have no file, and its folder would be "": the folder the tests run in.
        if (!m_testingFolder->isValid())
            qFatal("Cannot make the settings' temporary folder in %s: %s", qPrintable(QDir::tempPath()),
                   qPrintable(m_testingFolder->errorString()));
        m_settings = std::make_unique<QSettings>(m_testingFolder->filePath(name + QStringLiteral(".json")), jsonFormat());
    } else {
        // Given names instead of a path, QSettings chooses the file in the user's configuration
        // folder.
        m_settings = std::make_unique<QSettings>(jsonFormat(), QSettings::UserScope, name, name);
    }
    keepDamagedFile();
}

UserDefaults::UserDefaults(const QString &fileName)
    : m_settings(std::make_unique<QSettings>(fileName, jsonFormat()))
{
    keepDamagedFile();
}

// QSettings starts afresh from a file it cannot read and replaces it at the next change; a hand-edited file
// with one typo would lose every value. A copy beside it lets the user recover them.
void UserDefaults::keepDamagedFile()
{
    // QSettings has read the file while being constructed, so a false from readJson() already
    // shows here.
    if (m_settings->status() != QSettings::FormatError)
        return;
    const QString fileName = m_settings->fileName();
    QFile::copy(fileName, fileName + QStringLiteral(".damaged"));
}

UserDefaults::~UserDefaults() = default;

// A missing key gives an invalid QVariant, whose type no getter accepts, so it ends in nullopt
// just as a wrong type does. The mutex is not recursive: callers must not hold it.
QVariant UserDefaults::value(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->value(key);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_mutex);
    m_settings->setValue(key, value);
    // Besides writing, sync() takes in changes another process made to the file, so other keys may
    // read differently afterwards.
    m_settings->sync();
}

bool UserDefaults::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    return stored.toString();
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::Bool)
        return std::nullopt;
    return stored.toBool();
}

std::optional<qint64> UserDefaults::integer(const QString &key) const
{
    const QVariant stored = value(key);
    if (!isNumber(stored))
        return std::nullopt;
    // Integers skip the double, which would round large ones: 9007199254740993 would come back as
    // 9007199254740992.
    if (stored.typeId() != QMetaType::Double)
        return stored.toLongLong();
    // Checked before the cast, which is undefined for a value out of range. 14.0 gives 14 and 14.5
    // gives nothing; -2^63 is exact as a double and passes.
    const double number = stored.toDouble();
    // 2^63 itself does not fit; every integral double below it does.
    if (!std::isfinite(number) || number != std::trunc(number) || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(number);
}

std::optional<double> UserDefaults::number(const QString &key) const
{
    const QVariant stored = value(key);
    // Integers must pass too, because 14.0 is written to JSON as 14 and may be read back as an
    // integer.
    if (!isNumber(stored))
        return std::nullopt;
    return stored.toDouble();
}

std::optional<QStringList> UserDefaults::stringList(const QString &key) const
{
    const QVariant stored = value(key);
    // A list set in this process can still be a QStringList; one read from the file is a
    // QVariantList.
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList();
    if (stored.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList strings;
    // One element of another type rejects the whole list: ["a", 1] gives nothing, while [] gives
    // an empty list.
    for (const QVariant &element : stored.toList()) {
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

// The typed setters differ only in their argument, from which QVariant takes the type that the
// matching getter checks.
void UserDefaults::setString(const QString &key, const QString &value)
{
    setValue(key, value);
}

void UserDefaults::setBoolean(const QString &key, bool value)
{
    setValue(key, value);
}

void UserDefaults::setInteger(const QString &key, qint64 value)
{
    setValue(key, value);
}

void UserDefaults::setNumber(const QString &key, double value)
{
    setValue(key, value);
}

void UserDefaults::setStringList(const QString &key, const QStringList &value)
{
    setValue(key, value);
}

void UserDefaults::remove(const QString &key)
{
    std::lock_guard lock(m_mutex);
    // QSettings also removes the keys grouped below this one, such as "key/sub".
    m_settings->remove(key);
    m_settings->sync();
}

QString UserDefaults::fileName() const
{
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

QString UserDefaults::testingFolder() const
{
    // Needs no lock: the folder is set in the constructor and does not change afterwards.
    return m_testingFolder ? m_testingFolder->path() : QString();
}

} // namespace kestrune
