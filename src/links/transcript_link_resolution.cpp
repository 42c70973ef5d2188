#include "links/transcript_link_resolution.h"

#include "model/transcript_links.h"

#include <QDir>
#include <QFileInfo>

namespace kestrune::TranscriptLinks {

std::optional<Target> resolve(const TranscriptLink &link, const QString &fromFile)
{
    // Ids reach a path here, so only safe components pass.
    if (!link.agent || !isSafeComponent(*link.agent))
        return std::nullopt;
    const QFileInfo from(fromFile);
    // A sub-agent's log lies in "<session id>/subagents/" beside its parent's transcript.
    const auto parentId = parentSessionId(fromFile).value_or(from.completeBaseName());
    const auto folder = parentSessionId(fromFile) ? from.dir().path() + u'/'
                                                  : from.dir().path() + u'/' + parentId + QStringLiteral("/subagents/");
    const auto path = folder + QStringLiteral("agent-") + *link.agent + QStringLiteral(".jsonl");
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return Target{path, QStringLiteral("Agent ") + *link.agent};
}

} // namespace kestrune::TranscriptLinks
