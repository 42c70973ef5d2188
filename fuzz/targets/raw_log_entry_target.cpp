/*
 * Parses the whole input as one JSON document, not line by line, and decodes its root into a log
 * entry.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "base/json.h"
#include "model/raw_log_entry.h"

namespace kestrune::Fuzz {

void rawLogEntry(QByteArrayView input)
{
    json::parse(std::string_view(input.data(), size_t(input.size())), [](const json::Element &root) {
        RawLogEntry entry;
        (void)decodeJson(root, entry);
    });
}

} // namespace kestrune::Fuzz
