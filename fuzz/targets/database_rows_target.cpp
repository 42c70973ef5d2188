#include "fuzz/targets/fuzz_targets.h"

#include "providers/amazonq/amazonq_store.h"
#include "providers/crush/crush_store.h"
#include "providers/forge/forge_store.h"
#include "providers/opencode/opencode_store.h"

#include <string_view>

namespace kestrune::Fuzz {

// The JSON that the database stores keep in their columns: one value through every store's decoder, since a
// column of one store may well hold what another's does.
void databaseRows(QByteArrayView input)
{
    const std::string_view value(input.data(), size_t(input.size()));
    (void)CrushStore::partsText(value);
    MessageRole role = MessageRole::User;
    std::optional<QString> model;
    (void)OpenCodeStore::decodeMessageData(value, role, model);
    (void)OpenCodeStore::partText(value);
    (void)ForgeStore::messages(value);
    (void)AmazonQStore::listing(value, 64); // a small limit cuts most prompts
    if (const auto history = AmazonQStore::decode(value)) {
        (void)AmazonQStore::messages(*history, QStringLiteral("session"));
        (void)AmazonQStore::firstPrompt(*history);
        (void)AmazonQStore::lastTimestamp(*history);
    }
}

} // namespace kestrune::Fuzz
