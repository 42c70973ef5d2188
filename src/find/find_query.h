#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace kestrune::FindQuery {

// What in-chat find derives from what the user typed before it scans. Thread: any.

// The byte strings a row's lowered raw text must all contain to be worth rendering: the query cut at every
// character that is not a letter, mark or digit (the whole query when nothing is left), each term without
// Markdown emphasis markers (kept when that leaves nothing), as lowered UTF-8.
[[nodiscard]] std::vector<QByteArray> needles(const QString &query);

// The part of a global-search hit's context line that picks the row revealed first: the longest piece
// between "…" marks, trimmed, the earliest on ties; nothing when it has fewer than two characters.
[[nodiscard]] std::optional<QString> hint(const std::optional<QString> &line);

} // namespace kestrune::FindQuery
