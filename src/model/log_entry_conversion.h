#pragma once

#include "base/date.h"
#include "model/chat_message.h"
#include "model/raw_log_entry.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

namespace simdjson::dom {
class element;
}

namespace kestrune {

// The notices that stand in for transcript lines which are no turn of the conversation: lines the agent
// injected itself, messages from other sessions and system events. Each is a tool-role message with one
// "kestrune.notice" block (title in `name`, body in `text`, symbol name in `id`, optional `preview` and
// `link`) whose id is "notice:" + the given id. Thread: any (pure).

// A notice message with the given parts; id gets the "notice:" prefix.
[[nodiscard]] ChatMessage makeNotice(const QString &id, std::optional<Date> timestamp, QString title, QString body,
                                     QString symbol, std::optional<QString> preview,
                                     std::optional<TranscriptLink> link = {});

// For a "user" or "assistant" line marked isMeta: a peer message, an image note, a system reminder, a local
// command or another meta message.
[[nodiscard]] ChatMessage metaMessage(const RawLogEntry &entry, const QString &id, std::optional<Date> timestamp);

// For a message another session sent (an origin of kind "peer", on a meta line or a queued command): titled
// "Message from " and the sender's name (unnamedSender when the origin gives none), then " · " and the body's
// first line cut to 160 characters; the body is the origin's, else fallbackBody; linked to the sender.
[[nodiscard]] ChatMessage peerMessage(const RawLogEntry::Origin &origin, const QString &fallbackBody,
                                      const QString &unnamedSender, const QString &id,
                                      std::optional<Date> timestamp);

// For a "system" line, given the line's bytes as well: nothing only for the subtype "turn_duration". A line
// that does not parse is shown from its entry alone.
[[nodiscard]] std::optional<ChatMessage> systemMessage(const RawLogEntry &entry, std::string_view line,
                                                       const QString &id, std::optional<Date> timestamp);
// The same for a line its caller has parsed already, which saves parsing it twice.
[[nodiscard]] std::optional<ChatMessage> systemMessage(const RawLogEntry &entry,
                                                       const simdjson::dom::element &line, const QString &id,
                                                       std::optional<Date> timestamp);

// text in a Markdown code fence after trimming its leading and trailing line breaks (spaces and tabs stay);
// empty when nothing is left.
[[nodiscard]] QString codeFence(const QString &text, QStringView language);
// The file name of the script a hook runs ("check.py" of `python3 "/x/check.py" --strict`), else of the
// program; the whole command line when it has no words.
[[nodiscard]] QString hookScriptName(const QString &command);
// A raw line's object as indented JSON with sorted keys, without the bookkeeping keys every line carries
// (ids, session, cwd, version, timestamp, type, …); empty for a value that is not an object.
[[nodiscard]] QString prettyEntryJSON(const simdjson::dom::element &entry);

} // namespace kestrune
