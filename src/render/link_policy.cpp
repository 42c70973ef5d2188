#include "render/link_policy.h"

namespace kestrune {

bool isOpenableLink(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto" || scheme == u"file"
        || scheme == QLatin1String(kCommitLinkScheme) || scheme == QLatin1String(kTranscriptLinkScheme);
}

} // namespace kestrune
