/*
 * Copies the members of parsed JSON objects into the optional fields of a transcript line and its
 * nested parts. Each overload names its members one after another and reports only at the end,
 * through ok(), so out must not be used after a false return. The choice between optional() and
 * lenient() for a member decides how far a wrong shape spreads.
 */
#include "model/raw_log_entry.h"

#include "base/json.h"

namespace kestrune {

bool decodeJson(const json::Element &value, RawLogEntry::Origin &out)
{
    json::Fields fields(value);
    // Strict here, yet a name that is a number costs only the origin: both structs that hold one
    // read it with lenient(), so it becomes absent and they survive.
    fields.optional("kind", out.kind);
    fields.optional("name", out.name);
    fields.optional("body", out.body);
    fields.optional("from", out.from);
    fields.optional("msg_id", out.msgId);
    return fields.ok();
}

bool decodeJson(const json::Element &value, RawLogEntry::Attachment &out)
{
    json::Fields fields(value);
    fields.lenient("type", out.type);
    fields.lenient("prompt", out.prompt);
    fields.lenient("origin", out.origin);
    return fields.ok();
}

bool decodeJson(const json::Element &value, RawLogEntry::ToolUseResult &out)
{
    json::Fields fields(value);
    fields.lenient("agentId", out.agentId);
    return fields.ok();
}

bool decodeJson(const json::Element &value, RawLogEntry &out)
{
    json::Fields fields(value);
    fields.optional("uuid", out.uuid);
    fields.optional("parentUuid", out.parentUuid);
    fields.optional("sessionId", out.sessionId);
    fields.optional("timestamp", out.timestamp);
    fields.optional("type", out.type);
    fields.optional("subtype", out.subtype);
    fields.optional("message", out.message);
    fields.optional("isSidechain", out.isSidechain);
    fields.optional("isMeta", out.isMeta);
    fields.optional("costUSD", out.costUSD);
    fields.optional("durationMs", out.durationMs);
    fields.lenient("origin", out.origin);
    fields.lenient("attachment", out.attachment);
    fields.lenient("error", out.error);
    fields.lenient("toolUseResult", out.toolUseResult);
    return fields.ok();
}

} // namespace kestrune
