#include "model/transcript_links.h"

#include "model/text_helpers.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <charconv>
#include <cmath>
#include <string>

namespace kestrune {

namespace {

constexpr qsizetype kMaximumComponentLength = 200;
constexpr QStringView kScheme = u"kestrune-open";

// Times outside years 1 to 9999 are no event in a transcript; they would also overflow the whole-seconds
// form of "at" (and Date's calendar conversions).
constexpr double kEarliestSeconds = -62135596800.0; // 0001-01-01T00:00:00Z
constexpr double kLatestSeconds = 253402300799.0;   // 9999-12-31T23:59:59Z

bool isSaneTime(double seconds)
{
    return std::isfinite(seconds) && seconds >= kEarliestSeconds && seconds <= kLatestSeconds;
}

bool isAllowedScalar(char32_t scalar)
{
    if (scalar == U'-' || scalar == U'_' || scalar == U'.')
        return true;
    return isLetterMarkOrNumber(scalar);
}

qsizetype characterCount(QStringView text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

const QRegularExpression &agentIdPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"((?:agentId|agent_id):\s*([A-Za-z0-9_-]+))"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression &messageIdPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"re("msg_id"\s*:\s*"([A-Za-z0-9-]+)")re"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Group 1 of the first match in the result's text; nothing without a result or content.
std::optional<QString> captureInResult(const QRegularExpression &pattern, const ContentBlock *result)
{
    if (!result || !result->content || !pattern.isValid())
        return std::nullopt;
    const auto match = pattern.match(result->content->plainText());
    if (!match.hasMatch() || match.capturedStart(1) < 0)
        return std::nullopt;
    return match.captured(1);
}

std::optional<QString> safeOrNothing(const std::optional<QString> &text)
{
    if (text && TranscriptLinks::isSafeComponent(*text))
        return text;
    return std::nullopt;
}

bool hasAnyId(const TranscriptLink &link)
{
    return link.toolUseId || link.agent || link.msgId || link.peerName;
}

void appendItem(QByteArray &query, const char *name, const QByteArray &encodedValue)
{
    if (!query.isEmpty())
        query += '&';
    query += name;
    query += '=';
    query += encodedValue;
}

// The whole text must be a decimal number, and the time a sane one.
std::optional<Date> parseSeconds(QStringView text)
{
    const std::string utf8 = text.toUtf8().toStdString();
    double seconds = 0;
    const auto [end, error] = std::from_chars(utf8.data(), utf8.data() + utf8.size(), seconds);
    if (error != std::errc() || end != utf8.data() + utf8.size() || !isSaneTime(seconds))
        return std::nullopt;
    return Date(seconds);
}

QString percentDecoded(QStringView encoded)
{
    return QUrl::fromPercentEncoding(encoded.toLatin1());
}

} // namespace

namespace TranscriptLinks {

bool isSafeComponent(QStringView text)
{
    if (text.isEmpty())
        return false;
    bool onlyDots = true;
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar unit = text[index];
        char32_t scalar = unit.unicode();
        if (unit.isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(unit, text[index + 1]);
            ++index;
        }
        // A lone surrogate has the category Other_Surrogate and is refused here.
        if (!isAllowedScalar(scalar))
            return false;
        onlyDots = onlyDots && scalar == U'.';
    }
    if (onlyDots)
        return false;
    // Characters are never more than UTF-16 units, so only long texts need counting.
    return text.size() <= kMaximumComponentLength || characterCount(text) <= kMaximumComponentLength;
}

std::optional<TranscriptLink> fromOrigin(const std::optional<RawLogEntry::Origin> &origin,
                                         std::optional<Date> timestamp)
{
    if (!origin)
        return std::nullopt;
    TranscriptLink link;
    // "uds:" senders are socket addresses, not agents with a transcript of their own.
    if (origin->from && !origin->from->startsWith(u"uds:"))
        link.agent = safeOrNothing(origin->from);
    link.msgId = safeOrNothing(origin->msgId);
    link.peerName = origin->name;
    link.timestamp = timestamp;
    if (!link.agent && !link.msgId && !link.peerName)
        return std::nullopt;
    return link;
}

std::optional<QString> recordedAgentId(const ContentBlock *result)
{
    // The id the agent recorded beside the result is its own; the text's is what the sub-agent's reply says.
    if (result && result->link && result->link->agent)
        return result->link->agent;
    return captureInResult(agentIdPattern(), result);
}

bool isTaskCall(const ContentBlock &block)
{
    return block.name && (*block.name == u"Agent" || *block.name == u"Task");
}

std::optional<TranscriptLink> fromTaskCall(const ContentBlock &call, const ContentBlock *result)
{
    if (!isTaskCall(call))
        return std::nullopt;
    TranscriptLink link;
    link.toolUseId = call.id;
    std::optional<QString> candidate = recordedAgentId(result);
    if (!candidate && call.input) {
        if (const QString *name = call.input->textMember(QStringLiteral("name")))
            candidate = *name;
    }
    link.agent = safeOrNothing(candidate);
    link.timestamp = call.timestamp;
    if (!link.toolUseId && !link.agent)
        return std::nullopt;
    return link;
}

std::optional<TranscriptLink> fromSendMessage(const ContentBlock &call, const ContentBlock *result)
{
    if (!call.name || *call.name != u"SendMessage")
        return std::nullopt;
    std::optional<QString> recipient;
    if (call.input) {
        // "*" is a broadcast and "uds:" a socket address: neither names one transcript.
        const QString *to = call.input->textMember(QStringLiteral("to"));
        if (to && !to->startsWith(u"uds:") && *to != u"*")
            recipient = *to;
    }
    TranscriptLink link;
    link.peerName = recipient;
    link.agent = safeOrNothing(recipient);
    link.msgId = safeOrNothing(captureInResult(messageIdPattern(), result));
    link.timestamp = call.timestamp;
    if (!recipient && !link.msgId)
        return std::nullopt;
    return link;
}

std::optional<QUrl> url(const TranscriptLink &link)
{
    if (!hasAnyId(link))
        return std::nullopt;
    // Every byte outside the unreserved set is escaped, so "&", "=", "+" and "%" in a peer name come back
    // exactly; QUrlQuery would leave "+" and "%" ambiguous.
    QByteArray query;
    if (link.toolUseId)
        appendItem(query, "tool", QUrl::toPercentEncoding(*link.toolUseId));
    if (link.agent)
        appendItem(query, "agent", QUrl::toPercentEncoding(*link.agent));
    if (link.msgId)
        appendItem(query, "msg", QUrl::toPercentEncoding(*link.msgId));
    if (link.peerName)
        appendItem(query, "peer", QUrl::toPercentEncoding(*link.peerName));
    // A time with no whole-seconds form (not finite, or beyond year 9999) is left out rather than wrapped.
    if (link.timestamp && isSaneTime(link.timestamp->secondsSince1970()))
        appendItem(query, "at", QByteArray::number(qint64(std::trunc(link.timestamp->secondsSince1970()))));
    QUrl result;
    result.setScheme(kScheme.toString());
    result.setPath(QStringLiteral("transcript"));
    result.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return result;
}

namespace {

// Only for a URL whose text was checked to begin with the scheme exactly as written.
std::optional<TranscriptLink> fromCheckedUrl(const QUrl &url)
{
    if (!url.isValid() || url.scheme() != kScheme || !url.hasQuery())
        return std::nullopt;
    const QString query = url.query(QUrl::FullyEncoded);
    TranscriptLink link;
    for (const QStringView item : QStringView(query).tokenize(u'&')) {
        const qsizetype separator = item.indexOf(u'=');
        if (separator < 0)
            continue; // an item without a value
        const QString name = percentDecoded(item.left(separator));
        QString value = percentDecoded(item.mid(separator + 1));
        const bool isPeer = name == u"peer";
        if (!isPeer && !isSafeComponent(value))
            continue;
        if (name == u"tool")
            link.toolUseId = std::move(value);
        else if (name == u"agent")
            link.agent = std::move(value);
        else if (name == u"msg")
            link.msgId = std::move(value);
        else if (isPeer)
            link.peerName = std::move(value);
        else if (name == u"at")
            link.timestamp = parseSeconds(value);
    }
    if (!hasAnyId(link))
        return std::nullopt;
    return link;
}

} // namespace

std::optional<TranscriptLink> fromUrl(QStringView urlText)
{
    // The scheme is case-sensitive; QUrl would fold it, so it is compared before QUrl sees the text.
    if (!urlText.startsWith(kScheme) || urlText.size() == kScheme.size() || urlText[kScheme.size()] != u':')
        return std::nullopt;
    return fromCheckedUrl(QUrl(urlText.toString()));
}

std::optional<QString> parentSessionId(QStringView subagentTranscriptPath)
{
    QStringView path = subagentTranscriptPath;
    while (path.endsWith(u'/'))
        path.chop(1);
    const qsizetype fileSlash = path.lastIndexOf(u'/');
    if (fileSlash < 0)
        return std::nullopt;
    const QStringView folderPath = path.left(fileSlash);
    const qsizetype folderSlash = folderPath.lastIndexOf(u'/');
    if (folderSlash < 0 || folderPath.mid(folderSlash + 1) != u"subagents")
        return std::nullopt;
    const QStringView sessionPath = folderPath.left(folderSlash);
    const QStringView session = sessionPath.mid(sessionPath.lastIndexOf(u'/') + 1);
    if (session.isEmpty())
        return std::nullopt;
    return session.toString();
}

} // namespace TranscriptLinks
} // namespace kestrune
