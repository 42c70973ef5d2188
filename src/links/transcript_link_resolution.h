#pragma once

#include "model/chat_message.h"

#include <QString>

#include <optional>

namespace kestrune::TranscriptLinks {

// Where a transcript link leads: the transcript file to open and, for a sub-agent's log, its title.
struct Target {
    QString filePath;
    std::optional<QString> title;
};

// The transcript a link in the file at fromFile leads to; none when none can be found. Reads files and
// may take a while: never call it on the main thread.
// FIXME: only sub-agent logs by agent id are found so far; message ids and tool-use ids come with
// transcript navigation.
[[nodiscard]] std::optional<Target> resolve(const TranscriptLink &link, const QString &fromFile);

} // namespace kestrune::TranscriptLinks
