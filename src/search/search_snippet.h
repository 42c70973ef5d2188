#pragma once

#include "model/byte_search.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace kestrune {

// The two lines a content hit of the global search shows, cut from a session's indexed text at the match: the
// line that holds it, trimmed to 60 bytes before the match and 240 after it, and the next line that is not
// blank, at most 240 bytes; each flattened to one line. Pure computation. Thread: any.
struct SearchSnippet {
    static constexpr qsizetype kBefore = 60;
    static constexpr qsizetype kAfter = 240;

    QString line;
    std::optional<QString> next;

    // text: the indexed text as stored (UTF-8); hit: the byte range of the match, clamped to the text.
    [[nodiscard]] static SearchSnippet make(QByteArrayView text, ByteRange hit);
    // The bytes from lower to upper as one display line: decoded (a character cut at either end is dropped),
    // U+FFFD removed, runs of white space as one space, trimmed.
    [[nodiscard]] static QString decode(QByteArrayView text, qsizetype lower, qsizetype upper);

    bool operator==(const SearchSnippet &) const = default;
};

} // namespace kestrune
