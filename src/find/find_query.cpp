/*
 * Cuts a typed query into byte needles for a prefilter, and picks from a context line the piece
 * most likely to single out a row. Terms are split first and only then stripped and lowered, so
 * the needles carry no order or distance between terms. No state is kept between calls.
 */
#include "find/find_query.h"

#include "model/text_folding.h"
#include "model/text_helpers.h"

#include <QTextBoundaryFinder>

namespace kestrune::FindQuery {
namespace {

qsizetype characterCount(QStringView text, qsizetype limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (count < limit && finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

std::vector<QByteArray> needles(const QString &query)
{
    std::vector<QString> terms;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < query.size()) {
        const qsizetype at = i;
        char32_t c = query[i].unicode();
        // A surrogate pair is classified as one code point and skipped whole, so a separator
        // outside the BMP leaves no half in the next term.
        if (query[i].isHighSurrogate() && i + 1 < query.size() && query[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(query[i], query[i + 1]);
            ++i;
        }
        ++i;
        if (!isLetterMarkOrNumber(c)) {
            if (at > start)
                terms.push_back(query.mid(start, at - start));
            start = i;
        }
    }
    // A query without separators leaves start at 0 and is added whole below; "foo-bar" gives "foo"
    // in the loop and "bar" here.
    if (query.size() > start && start > 0)
        terms.push_back(query.mid(start));
    if (terms.empty())
        terms.push_back(query);

    std::vector<QByteArray> result;
    result.reserve(terms.size());
    for (const QString &term : terms) {
        const QString stripped = TextFolding::stripInlineMarkup(term);
        QByteArray needle = (stripped.isEmpty() ? term : stripped).toUtf8();
        TextFolding::lowerInPlace(needle);
        result.push_back(std::move(needle));
    }
    return result;
}

std::optional<QString> hint(const std::optional<QString> &line)
{
    if (!line)
        return std::nullopt;
    QString best;
    // Lower than any count, so even an empty first piece is taken; the check after the loop then
    // rejects it.
    qsizetype bestCount = -1;
    for (const QStringView piece : QStringView(*line).split(u'\u2026')) {
        const QStringView trimmed = piece.trimmed();
        const qsizetype count = characterCount(trimmed, trimmed.size());
        if (count > bestCount) {
            best = trimmed.toString();
            bestCount = count;
        }
    }
    if (bestCount < 2)
        return std::nullopt;
    return best;
}

} // namespace kestrune::FindQuery
