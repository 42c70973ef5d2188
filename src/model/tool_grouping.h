#pragma once

#include "model/chat_message.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// Turns a transcript into the chat view's display rows (one foldable row per run of tool activity, one row
// per visible thought, event rows for background-task notifications) and computes what a row header shows.
// Thread: any (pure functions; the home-path hook is internally locked).
namespace ToolGrouping {

// The state of one row header.
struct Header {
    QString text;
    int errors = 0;
    std::optional<QString> duration;
    std::optional<QString> icon; // name of a symbol image shown before the text
    bool complete = false;       // the text already shows everything the row holds
    bool operator==(const Header &) const = default;
};

[[nodiscard]] std::vector<ChatMessage> group(std::span<const ChatMessage> messages);

[[nodiscard]] Header header(const ChatMessage &row);
[[nodiscard]] QString headerSummary(const ChatMessage &row);
// The text a tool row's header shows beside its title: a notice's preview or the call's input summary, cut to
// kHeaderTextLimit characters.
[[nodiscard]] std::optional<QString> command(const ChatMessage &row);
// A header's line of text is at most this many characters (then "…"): one line shows far fewer, and a
// command of megabytes must not cost its size at every layout.
inline constexpr int kHeaderTextLimit = 1000;
// The first non-empty string argument among `keys`, on one line, with the home folder shown as "~", cut to
// kHeaderTextLimit characters.
[[nodiscard]] std::optional<QString> inputSummary(const ContentBlock &block, std::span<const QString> keys);
[[nodiscard]] std::optional<QString> duration(const ChatMessage &row);
[[nodiscard]] std::optional<QString> formatDuration(double seconds);
// The first line that holds something other than white space and is not a code fence, collapsed onto one line.
[[nodiscard]] std::optional<QString> firstLine(const QString &text);

// The home folder shortened to "~" in tool summaries. The home folder belongs to the store layer above this
// library, so whoever starts the process installs it here (the store's HomeDirectory::path()); until then
// paths are shown in full. Empty turns shortening off.
void setHomePath(const QString &path);
[[nodiscard]] QString homePath();

} // namespace ToolGrouping

// How the chat view tells rows apart; a message without blocks fails the three block tests.
[[nodiscard]] bool isNotification(const ChatMessage &message);
[[nodiscard]] bool isThinking(const ChatMessage &message);
[[nodiscard]] bool isNotice(const ChatMessage &message);
[[nodiscard]] bool isToolActivity(const ChatMessage &message);

} // namespace kestrune
