/*
 * Turns a saved read position into a JSON object and back; both functions must use the same key
 * names, or stored cursors stop decoding.
 */
#include "store/jsonl_cursor.h"

#include "base/json.h"
#include "base/json_writer.h"

namespace kestrune {

bool decodeJson(const json::Element &value, JSONLCursor &out)
{
    JSONLCursor decoded;
    json::Fields fields(value);
    fields.required("inode", decoded.inode);
    fields.required("offset", decoded.offset);
    fields.required("messageCount", decoded.messageCount);
    fields.required("fingerprint", decoded.fingerprint);
    // One check covers all four look-ups; the values wait in a local until it passes.
    if (!fields.ok())
        return false;
    out = decoded;
    return true;
}

void writeJson(JsonWriter &writer, const JSONLCursor &cursor)
{
    writer.beginObject()
        .key("inode").value(cursor.inode)
        .key("offset").value(cursor.offset)
        .key("messageCount").value(cursor.messageCount)
        .key("fingerprint").value(cursor.fingerprint)
        .endObject();
}

} // namespace kestrune
