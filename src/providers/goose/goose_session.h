#pragma once

#include "model/chat_message.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace kestrune {

// Goose's session files: a first line of metadata (working folder, description), then one JSON object per
// message with its "role", "created" seconds and "content" blocks. Thread: any (pure apart from fresh ids).
namespace GooseSession {

struct Metadata {
    std::optional<QString> workingDir;
    std::optional<QString> description;
};

// The messages in file order. The first line is passed over only when it is the metadata line (it decodes
// as metadata and has no "role"), so that a file written without one keeps its first message.
[[nodiscard]] std::vector<ChatMessage> messages(const QByteArray &bytes);
[[nodiscard]] std::optional<ChatMessage> message(QByteArrayView line);
// The metadata line of one line's bytes, if it is one.
[[nodiscard]] std::optional<Metadata> metadata(QByteArrayView line);
// The metadata from the first line within the file's first 16 KiB; nothing when that line is longer, the
// file cannot be read or the line is no metadata.
[[nodiscard]] std::optional<Metadata> readMetadata(const QString &filePath);
// readMetadata's description: the session's title.
[[nodiscard]] std::optional<QString> title(const QString &filePath);

} // namespace GooseSession
} // namespace kestrune
