#pragma once

#include "chat/chat_transcript.h"
#include "model/agent.h"
#include "render/attributed_text.h"

#include <QString>

#include <optional>

namespace kestrune {

// The chat's Markdown export and the texts the chat pane shows instead of rows. Thread: any.
namespace ChatExport {

// The text before any session is selected.
inline constexpr char kNoSessionTitle[] = "Select a session to view the conversation\n";
inline constexpr char kNoSessionHint[] = "Press Ctrl+K to search all chats";
// A shown session without rows.
inline constexpr char kNoMessages[] = "No messages in this session";
// Prefix of the text of a failed load; the error's description follows.
inline constexpr char kLoadFailedPrefix[] = "Couldn't open this session:\n";

// The two-line text of the empty chat pane: the title at 15 pt over the hint at 12 pt, in
// baseFont's family, centred, 8 pt paragraph spacing, tertiary label colour.
[[nodiscard]] AttributedText emptyStateText(const QFont &baseFont);

// The transcript as Markdown: "# <display path> — <session id>", then per row "## <You | model | Assistant>
// [· <date>]" and the row's text, never shortened. Nothing when there is no transcript, when it is not
// of the shown session (its load has not finished), or when it has no rows. home shortens the path to "~".
[[nodiscard]] std::optional<QString> markdown(const ChatTranscript *transcript,
                                              const std::optional<Agent::Session> &shown, QStringView home);

} // namespace ChatExport
} // namespace kestrune
