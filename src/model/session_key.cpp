#include "model/session_key.h"

#include <QDir>

namespace kestrune {

namespace {

// Providers hand over paths they built themselves, nearly always clean already; checking first saves a
// copy per session on every scan.
bool isClean(QStringView path)
{
    if (path.size() > 1 && path.endsWith(u'/'))
        return false;
    qsizetype segmentStart = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != u'/')
            continue;
        const QStringView segment = path.sliced(segmentStart, i - segmentStart);
        // An empty segment inside the path is a repeated "/" (the leading one is the root, a final one
        // was caught above).
        if ((segment.isEmpty() && i > 0 && i < path.size()) || segment == u"." || segment == u"..")
            return false;
        segmentStart = i + 1;
    }
    return true;
}

} // namespace

QString SessionKey::description() const
{
    return Agent::rawValue(provider) + u'|' + storePath + u'|' + localId;
}

QString SessionKey::standardizedStorePath(const QString &path)
{
    if (isClean(path))
        return path;
    return QDir::cleanPath(path);
}

size_t qHash(const SessionKey &key, size_t seed) noexcept
{
    return qHashMulti(seed, key.provider, key.storePath, key.localId);
}

} // namespace kestrune
