/*
 * Collects project paths by listing agents' folders and decoding the entry names back into paths.
 * Names under the first two folders have lost the difference between "/" and "-", so
 * decodeFolderName asks the disk which reading exists; percent-encoded names decode without the
 * disk. Names that give no valid text are skipped, and the set merges names that decode to the
 * same path.
 */
#include "store/known_project_paths.h"

#include <QByteArrayView>
#include <QFile>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <optional>

#include <dirent.h>
#include <sys/stat.h>

namespace kestrune::KnownProjectPaths {

namespace {

// Something (a file, a folder, the target of a symbolic link) is at the path.
bool exists(const QString &path)
{
    // The system call would stop at a NUL and look at a different path.
    if (path.contains(QChar(u'\0')))
        return false;
    // stat follows links, so a dangling link counts as absent, as does a path that may not be
    // searched.
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

// Length in UTF-16 units of the first user-perceived character, so that a cut after it does not
// split a surrogate pair or a combining sequence; 0 for empty text.
qsizetype firstCharacterLength(QStringView text)
{
    if (text.size() < 2)
        return text.size();
    // Two ASCII units always part, except CR LF.
    if (text[0].unicode() < 0x80 && text[1].unicode() < 0x80 && !(text[0] == u'\r' && text[1] == u'\n'))
        return 1;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype boundary = finder.toNextBoundary();
    return boundary > 0 ? boundary : text.size();
}

// The name passed to function points into the directory entry, which the next readdir may
// overwrite: function must copy what it keeps.
template<typename Function>
void forEachEntryName(const QString &folder, Function &&function)
{
    DIR *directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory)
        return;
    while (const dirent *entry = ::readdir(directory)) {
        const QByteArrayView name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        function(name);
    }
    ::closedir(directory);
}

// Strict UTF-8: a name whose bytes are not UTF-8 cannot be written as a path text without losing bytes.
std::optional<QString> fromUTF8(QByteArrayView bytes)
{
    // ConvertInitialBom keeps a leading byte order mark as a character; dropping it would yield
    // the name of a different folder.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

int hexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

} // namespace

std::optional<QString> percentDecoded(QByteArrayView name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    for (qsizetype at = 0; at < name.size(); ++at) {
        if (name[at] != '%') {
            bytes += name[at];
            continue;
        }
        // Both digits must lie inside the name: "%2F" has size 3 and passes at 0, "%2" has size 2
        // and fails.
        if (at + 2 >= name.size())
            return std::nullopt;
        const int high = hexValue(name[at + 1]);
        const int low = hexValue(name[at + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "2F" gives 2 * 16 + 15 = 47, the code of "/". Bytes are gathered first and decoded
        // together, since one character may span several escapes.
        bytes += char(high * 16 + low);
        at += 2;
    }
    return fromUTF8(bytes);
}

QString decodeFolderName(const QString &name)
{
    // The first character stands for the leading "/", which is put back below. An empty name or a
    // lone "-" therefore gives "/".
    const QStringView rest = QStringView(name).sliced(firstCharacterLength(name));
    QString naive = u'/' + rest.toString();
    naive.replace(u'-', u'/');
    if (exists(naive))
        return naive;

    // Builds the path one component at a time, adding dashed parts until the result exists. With
    // only "/home/me/my-app" on disk, "-home-me-my-app" passes "/home" and "/home/me", misses
    // "/home/me/my" and settles on "/home/me/my-app". The shortest existing component wins and is
    // not reconsidered.
    const auto parts = rest.split(u'-');
    QString built;
    bool builtExists = false;
    for (qsizetype next = 0; next < parts.size();) {
        QString candidate = parts[next++].toString();
        QString path = built + u'/' + candidate;
        builtExists = exists(path);
        while (!builtExists && next < parts.size()) {
            candidate += u'-';
            candidate += parts[next++];
            path = built + u'/' + candidate;
            builtExists = exists(path);
        }
        built = std::move(path);
    }
    // builtExists speaks for the last component tried; it is false when the parts ran out before a
    // match.
    return builtExists ? built : naive;
}

QSet<QString> all(const QString &home)
{
    QSet<QString> paths;
    for (const auto *folder : {"/.claude/projects", "/.qwen/projects"}) {
        forEachEntryName(home + QLatin1StringView(folder), [&](QByteArrayView entry) {
            if (!entry.startsWith('-'))
                return;
            if (const auto name = fromUTF8(entry))
                paths.insert(decodeFolderName(*name));
        });
    }
    forEachEntryName(home + QLatin1StringView("/.grok/sessions"), [&](QByteArrayView entry) {
        const auto decoded = percentDecoded(entry);
        // A NUL would cut the path short in every later system call.
        if (decoded && decoded->startsWith(u'/') && !decoded->contains(QChar(u'\0')))
            paths.insert(*decoded);
    });
    paths.insert(home);
    return paths;
}

} // namespace kestrune::KnownProjectPaths
