#pragma once

#include "model/chat_message.h"

#include <QString>

#include <optional>
#include <string>

namespace simdjson::dom {
class element;
}

namespace kestrune {

// The typed view of one line of a Claude-Code-style transcript, decoded once per line and dropped after
// conversion. Strict about every field except "origin", "attachment", "error" and "toolUseResult", whose shape
// changes between versions of the agent and between tools: a value of another shape there reads as absent and
// the line survives.
// Thread: any (a plain value).
struct RawLogEntry {
    // Who or what produced a line that did not come from the local user.
    struct Origin {
        std::optional<QString> kind; // "peer" marks a message from another session
        std::optional<QString> name; // the sender's display name
        std::optional<QString> body; // the message text as sent
        std::optional<QString> from; // the sender's agent id
        std::optional<QString> msgId;
        bool operator==(const Origin &) const = default;
    };

    // What a tool reported beside its result; only the part read here.
    struct ToolUseResult {
        std::optional<QString> agentId; // the sub-agent an "Agent" or "Task" call started
        bool operator==(const ToolUseResult &) const = default;
    };

    struct Attachment {
        std::optional<QString> type; // for example "queued_command"
        std::optional<QString> prompt;
        std::optional<Origin> origin;
        bool operator==(const Attachment &) const = default;
    };

    std::optional<QString> uuid;
    std::optional<QString> parentUuid;
    std::optional<QString> sessionId;
    // The next three are short ASCII tokens: kept as UTF-8 so that the per-line type dispatch compares them
    // with literals and the byte-level time parser reads the stamp, with no UTF-16 round trip.
    std::optional<std::string> timestamp; // parse with parseTimestamp()
    std::optional<std::string> type;      // "user", "assistant", "system", "attachment", …
    std::optional<std::string> subtype;   // of "system" lines
    std::optional<MessagePayload> message;
    std::optional<bool> isSidechain;
    std::optional<bool> isMeta; // a line the agent injected itself
    std::optional<double> costUSD;
    std::optional<qint64> durationMs;
    std::optional<Origin> origin;         // lenient
    std::optional<Attachment> attachment; // lenient; each of its fields lenient too
    std::optional<QString> error;         // lenient: the text of an API error
    std::optional<ToolUseResult> toolUseResult; // lenient: each tool gives it a shape of its own
};

// Fails for a non-object or any strict field of the wrong JSON type; callers skip such a line.
bool decodeJson(const simdjson::dom::element &value, RawLogEntry &out);
// Fails for a non-object or a non-string member.
bool decodeJson(const simdjson::dom::element &value, RawLogEntry::Origin &out);
// Fails only for a non-object; a member of the wrong shape reads as absent.
bool decodeJson(const simdjson::dom::element &value, RawLogEntry::Attachment &out);
// Fails only for a non-object; a member of the wrong shape reads as absent.
bool decodeJson(const simdjson::dom::element &value, RawLogEntry::ToolUseResult &out);

} // namespace kestrune
