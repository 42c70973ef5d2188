/*
 * Cuts a short preview out of UTF-8 text around a matched byte range. All positions stay byte
 * offsets into that text until decode turns a slice into a QString. make finds the bounds of the
 * line around the match, cuts a window out of it, then walks on from the line's end until a later
 * line decodes to something visible.
 */
#include "search/search_snippet.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

qsizetype lineStartBefore(QByteArrayView text, qsizetype position)
{
    if (position == 0)
        return 0;
    // Only the bytes before position are searched, so a position right after a line feed is its
    // own line start.
    const void *newline = ::memrchr(text.data(), '\n', size_t(position));
    return newline ? static_cast<const char *>(newline) - text.data() + 1 : 0;
}

// The first line feed at or after position, or none.
std::optional<qsizetype> lineFeedFrom(QByteArrayView text, qsizetype position)
{
    if (position >= text.size())
        return std::nullopt;
    const void *newline = std::memchr(text.data() + position, '\n', size_t(text.size() - position));
    if (!newline)
        return std::nullopt;
    return static_cast<const char *>(newline) - text.data();
}

} // namespace

SearchSnippet SearchSnippet::make(QByteArrayView text, ByteRange hit)
{
    const qsizetype size = text.size();
    const qsizetype start = std::clamp<qsizetype>(hit.start, 0, size);
    // Clamping against start turns a reversed range into an empty one, so later slices never get a
    // negative length.
    const qsizetype end = std::clamp<qsizetype>(hit.end, start, size);
    const qsizetype lineStart = lineStartBefore(text, start);
    const auto lineFeed = lineFeedFrom(text, end);
    const qsizetype lineEnd = lineFeed.value_or(size);

    SearchSnippet snippet;
    // A match at byte 100 of a line starting at 0 is cut at 40 and gets an ellipsis; one at byte
    // 60 keeps the whole beginning.
    const bool cutBefore = lineStart < start - kBefore;
    const qsizetype cutBegin = cutBefore ? start - kBefore : lineStart;
    const qsizetype reach = std::max(cutBegin, end + kAfter);
    const qsizetype cutEnd = std::min(reach, lineEnd);
    snippet.line = (cutBefore ? kEllipsis : QString()) + decode(text, cutBegin, cutEnd)
                   + (reach < lineEnd ? kEllipsis : QString());

    if (!lineFeed)
        return snippet;
    qsizetype position = *lineFeed;
    // A line that decodes to nothing is passed over. The next round then starts on its line feed,
    // which the inner loop steps across, so each round moves forward.
    for (;;) {
        while (position < size && text[position] == '\n')
            ++position;
        if (position >= size)
            return snippet;
        const auto nextFeed = lineFeedFrom(text, position);
        const qsizetype nextEnd = nextFeed.value_or(size);
        const bool longLine = nextEnd - position > kAfter;
        const QString decoded = decode(text, position, longLine ? position + kAfter : nextEnd);
        if (!decoded.isEmpty()) {
            snippet.next = longLine ? decoded + kEllipsis : decoded;
            return snippet;
        }
        if (!nextFeed)
            return snippet;
        position = nextEnd;
    }
}

QString SearchSnippet::decode(QByteArrayView text, qsizetype lower, qsizetype upper)
{
    if (lower >= upper)
        return {};
    QString decoded = QString::fromUtf8(text.sliced(lower, upper - lower));
    // Removed before simplified(), so that the spaces on both sides of a dropped character still
    // merge into one.
    decoded.remove(QChar::ReplacementCharacter);
    return decoded.simplified();
}

} // namespace kestrune
