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

// Crush's per-project database ".crush/crush.db": where it is, how its times read and how a session becomes
// chat messages. Only text parts are read; tool calls, results and reasoning are left out. Thread: any.
namespace CrushStore {

// "<project folder>/.crush/crush.db"
[[nodiscard]] QString databasePath(const QString &projectFolder);

// A time column as a date. Crush versions differ in the unit of the same column (its own schema says
// milliseconds where it writes seconds), so the size decides: from 10^11 on, a number is milliseconds
// (10^11 seconds lie beyond the year 5000, 10^11 milliseconds fall in 1973). Nothing for NULL or a text
// that is not wholly a number.
[[nodiscard]] std::optional<Date> date(std::optional<double> secondsOrMilliseconds);

// A message row's "parts" JSON as text: the texts of its "text" parts joined with "\n"; empty when the array
// does not decode (it is not an array, an element is not an object, or a "type", "data" or "data.text" has
// another JSON type).
[[nodiscard]] QString partsText(std::string_view parts);

// The session's user and assistant messages that hold text, in the order they were written, with ids
// made up at each read (the transcript's numbering replaces them).
[[nodiscard]] Result<std::vector<ChatMessage>, SQLiteError> messages(const QString &databasePath,
                                                                     const QString &sessionId);

} // namespace CrushStore
} // namespace kestrune
