#pragma once

#include "base/date.h"
#include "base/result.h"
#include "model/chat_message.h"
#include "store/sqlite_error.h"

#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace kestrune {

// Forge's one database "<home>/.forge/.forge.db": where it is, how its times read and how a conversation's
// stored context becomes chat messages. Thread: any.
namespace ForgeStore {

[[nodiscard]] QString databasePath(const QString &home);

// A time column, "yyyy-MM-dd HH:mm:ss.SSSSSS" (exactly six fraction digits) in UTC; nothing for any other
// text.
[[nodiscard]] std::optional<Date> date(std::string_view text);

// The text a user entry shows: the task inside "<task>…</task>" when there is one, else the whole content;
// trimmed either way. Nothing for a content that is only markup (begins with "<" and names no task) or
// only blanks.
[[nodiscard]] std::optional<QString> userText(const QString &content);

// The conversation's user and assistant texts in context order, with ids made up at each read (the
// transcript's numbering replaces them). A missing conversation or a context that does not decode gives
// none; a database that cannot be read, its error.
[[nodiscard]] Result<std::vector<ChatMessage>, SQLiteError> messages(const QString &databasePath,
                                                                     const QString &conversationId);
// The same from a context's JSON text; none when it does not decode.
[[nodiscard]] std::vector<ChatMessage> messages(std::string_view context);

} // namespace ForgeStore
} // namespace kestrune
