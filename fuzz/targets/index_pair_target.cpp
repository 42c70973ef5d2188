#include "fuzz/targets/fuzz_targets.h"

#include "model/byte_search.h"
#include "search/content_search_index.h"
#include "search/search_snippet.h"

namespace kestrune::Fuzz {

// A pair file's text, as a search reads it: the first line is the query, the rest the session's text (in the
// index, the ".txt" file and its lowered ".low" twin). A hit's range lies inside the text, and its snippet is
// cut from there whatever the bytes are.
void indexPair(QByteArrayView input)
{
    const qsizetype newline = input.indexOf('\n');
    if (newline < 0)
        return;
    const QByteArray key = ContentSearchIndex::foldedQuery(QString::fromUtf8(input.first(newline)));
    const QByteArrayView original = input.sliced(newline + 1);
    const QByteArray lowered = ContentSearchIndex::Entry(original.toByteArray(), Date(0), Date(0)).lowered.view().toByteArray();
    check(lowered.size() == original.size(), "the lowered text is as long as the text");
    if (key.isEmpty())
        return;
    const auto found = rangeOfBytes(lowered, key);
    if (!found)
        return;
    check(found->start >= 0 && found->start + found->size() <= lowered.size(), "a hit lies inside the text");
    (void)SearchSnippet::make(original, *found);
}

} // namespace kestrune::Fuzz
