#pragma once

#include "model/chat_message.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace simdjson::dom {
class element;
}

namespace kestrune {

// Reads Cline's store, kept by the VS Code extension in its global-storage folder: "state/taskHistory.json"
// indexes every task, and "tasks/<id>/api_conversation_history.json" holds the conversation sent to the
// model. Only the conversation's text is shown. Thread: any.
namespace ClineStore {

// One entry of the task index.
struct TaskEntry {
    std::optional<QString> id;
    std::optional<double> ts; // milliseconds since 1970
    std::optional<QString> task;
    std::optional<QString> cwdOnTaskInitialization;
};

bool decodeJson(const simdjson::dom::element &value, TaskEntry &out);

// The task index; nothing when it is not an array of entries (one wrongly typed field spoils the whole index).
[[nodiscard]] std::optional<std::vector<TaskEntry>> decodeTaskHistory(const QByteArray &bytes);

// The user and assistant texts of one conversation file, in file order; empty when it is JSON of another
// shape, none when it is not JSON text at all (damaged or cut short). User texts lose the environment
// details Cline adds, and keep only the task when one is quoted.
[[nodiscard]] std::optional<std::vector<ChatMessage>> messages(const QByteArray &conversation);

} // namespace ClineStore
} // namespace kestrune
