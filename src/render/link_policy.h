#pragma once

#include <QUrl>

namespace kestrune {

// Link schemes of the program's own: a commit in a chat, and a link to another transcript.
inline constexpr char kCommitLinkScheme[] = "kestrune-commit";
inline constexpr char kTranscriptLinkScheme[] = "kestrune-open";

// Whether a link in rendered text may ever be opened: web pages (http, https), mail (mailto), files (file)
// and the program's own two schemes. Transcript text is outside input, so nothing else may reach a URL
// handler of the desktop: links with other schemes are kept as plain text that shows the destination in its
// tool tip. Every producer of links checks this; the text view checks it again before opening.
[[nodiscard]] bool isOpenableLink(const QUrl &url);

} // namespace kestrune
