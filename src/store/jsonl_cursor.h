#pragma once

#include <QtGlobal>

namespace simdjson::dom {
class element;
}

namespace kestrune {

class JsonWriter;

// How far a growing line-delimited file has been read, and enough of the file's identity to tell later
// whether it was only appended to since. A plain value owned by its reader (JSONLTail makes it); the search
// index keeps it in its manifest through the JSON form below.
struct JSONLCursor {
    quint64 inode = 0;       // of the file when the position was taken
    qint64 offset = 0;       // bytes consumed: just after a newline, or the end of a final unterminated line
    qint64 messageCount = 0; // what the caller made of the bytes before offset; kept, never interpreted
    quint64 fingerprint = 0; // JSONLTail::fingerprint of the first offset bytes

    bool operator==(const JSONLCursor &) const = default;
};

// Exactly the keys "inode", "offset", "messageCount" and "fingerprint", all required integers; anything
// missing or of another type fails the whole cursor and leaves out unchanged.
bool decodeJson(const simdjson::dom::element &value, JSONLCursor &out);
// One object with the same four keys; the 64-bit values are written exactly.
void writeJson(JsonWriter &writer, const JSONLCursor &cursor);

} // namespace kestrune
