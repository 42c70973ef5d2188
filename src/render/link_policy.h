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

// Where a click on a link goes. The program's own schemes match exactly as written (a QUrl folds schemes to
// lower case, so this takes the link's text).
enum class LinkRoute {
    Commit,     // "kestrune-commit": to whoever opens commits, once the commit is confirmed
    Transcript, // "kestrune-open": to whoever opens transcripts
    File,       // a local file: opened or revealed by the file opener
    Web,        // http, https, mailto: the desktop opens it
    Refused,    // anything else: nothing opens, the tool tip shows the destination
};
[[nodiscard]] LinkRoute linkRoute(const QString &linkText);

} // namespace kestrune
