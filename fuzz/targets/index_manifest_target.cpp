#include "fuzz/targets/fuzz_targets.h"

#include "search/content_search_index.h"

namespace kestrune::Fuzz {

// A manifest read from the index folder: what decodes names only pair files of the folder, and written again
// it reads back the same.
void indexManifest(QByteArrayView input)
{
    const auto manifest = ContentSearchIndex::Manifest::decode(input);
    if (!manifest)
        return;
    for (const auto &record : manifest->records) {
        check(record.file.isEmpty() || ContentSearchIndex::isStem(record.file), "a record names a pair by its stem");
        check(record.textLength >= 0, "a record's length is not negative");
    }
    const auto reread = ContentSearchIndex::Manifest::decode(manifest->encode());
    check(reread.has_value(), "a written manifest reads back");
    check(reread->version == manifest->version && reread->records == manifest->records,
          "a manifest survives writing and reading");
}

} // namespace kestrune::Fuzz
