#pragma once

#include "base/json_writer.h"
#include "model/agent.h"
#include "model/chat_message.h"

namespace kestrune::dump {

// One session: kind, id, key text, title, preview, last modification and file.
void writeSession(JsonWriter &writer, const Agent::Session &session);
// One message: id, role, time stamp, model, text, the types of its content blocks and its token usage.
void writeMessage(JsonWriter &writer, const ChatMessage &message);
// The bytes on standard output, followed by a newline.
void printJson(const QByteArray &bytes);

} // namespace kestrune::dump
