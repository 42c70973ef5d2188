/*
 * Both functions allow only listed schemes: one answers yes or no for a parsed URL, the other
 * picks the click's destination from the raw text.
 */
#include "render/link_policy.h"

namespace kestrune {

bool isOpenableLink(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // A relative URL has an empty scheme, so it matches nothing here.
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto" || scheme == u"file"
        || scheme == QLatin1String(kCommitLinkScheme) || scheme == QLatin1String(kTranscriptLinkScheme);
}

LinkRoute linkRoute(const QString &linkText)
{
    const qsizetype colon = linkText.indexOf(u':');
    // Covers no colon (-1) and an empty scheme (0), as in ":x".
    if (colon <= 0)
        return LinkRoute::Refused;
    const QStringView scheme = QStringView(linkText).left(colon);
    // Tested before QUrl parses the text, so the rest of the link is still unchecked on this
    // route.
    if (scheme == QLatin1String(kCommitLinkScheme))
        return LinkRoute::Commit;
    if (scheme == QLatin1String(kTranscriptLinkScheme))
        return LinkRoute::Transcript;
    const QUrl url(linkText);
    if (!url.isValid())
        return LinkRoute::Refused;
    const QString lower = url.scheme().toLower();
    if (lower == u"file")
        return url.isLocalFile() ? LinkRoute::File : LinkRoute::Refused;
    if (lower == u"http" || lower == u"https" || lower == u"mailto")
        return LinkRoute::Web;
    // "KESTRUNE-OPEN:x" ends here: it failed the exact comparisons above.
    return LinkRoute::Refused;
}

} // namespace kestrune
