#include "search/search_indexer.h"

namespace kestrune::SearchIndexer {

// FIXME: no index is kept yet; these are the entry points its indexer will take over.
void update(std::span<const Agent::Project>) {}
void storesChanged(std::span<const QString>) {}
void flush() {}

} // namespace kestrune::SearchIndexer
