#pragma once

#include "model/chat_message.h"

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// Reads OpenHands' conversations: "<home>/.openhands/conversations/<id>/" holds "base_state.json" (with the
// workspace's working folder) and "events/*.json", one event per file in file-name order. Only the text of
// user and agent message events is read. Thread: any, blocking.
namespace OpenHandsStore {

// The ".json" files of the conversation's "events" folder, sorted by name; none when it cannot be listed.
[[nodiscard]] std::vector<QString> eventFiles(const QString &conversationFolder);

// The conversation's working folder as stored, when "base_state.json" names one.
[[nodiscard]] std::optional<QString> workingFolder(const QString &conversationFolder);

// One event file as a message, when it is a user or agent message event with text.
[[nodiscard]] std::optional<ChatMessage> message(const QString &eventFile);
// The same for an event's bytes; id: the event file's name without ".json".
[[nodiscard]] std::optional<ChatMessage> eventMessage(const QByteArray &event, const QString &id);

// The text of the conversation's last user message, its first `limit` UTF-16 units, reading events from the
// newest back until one is found.
[[nodiscard]] std::optional<QString> lastUserText(const QString &conversationFolder, qsizetype limit);

// The conversation's messages in event order; never fails (unreadable events are left out).
[[nodiscard]] std::vector<ChatMessage> messages(const QString &conversationFolder);

// "yyyy-MM-ddTHH:mm:ss.ffffff" (no zone, the user's local time) as a date.
[[nodiscard]] std::optional<Date> parseEventTime(QStringView text);

} // namespace OpenHandsStore
} // namespace kestrune
