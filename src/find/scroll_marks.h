#pragma once

#include "model/chat_message.h"

#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// A tick on the chat's scroll-mark strip: a user prompt, or a tool row whose calls edited files.
struct ScrollMark {
    enum class Kind { Prompt, Edit };
    int row = 0; // index of the table row and of the transcript's messages
    Kind kind = Kind::Prompt;
    QString tip;
    bool operator==(const ScrollMark &) const = default;
};

// Which rows get a tick, their tooltips, and where ticks sit and are hit on the strip: everything of the
// scroll marks that needs no widget. Thread: any.
namespace ScrollMarks {

// The tool names whose calls count as edits.
[[nodiscard]] const QSet<QString> &editTools();

// One prompt mark per user message (tip: its first non-empty line, cut after 90 characters with "…") and
// one edit mark per tool row that edits files (tip: "Edited " and the first four file names).
[[nodiscard]] std::vector<ScrollMark> marks(std::span<const ChatMessage> messages);

// The file an edit call touches (the last component of "file_path", "path" or "notebook_path"), the tool's
// name when its input names none; nothing for a block that is no edit call.
[[nodiscard]] std::optional<QString> editedName(const ContentBlock &block);

// The last component of a path, trailing slashes ignored ("/a/b/" gives "b", "/" gives "/").
[[nodiscard]] QString lastPathComponent(QStringView path);

// A mark's height on the strip: the track starts 2 points below the top inset and ends 2 above the bottom
// inset; the row's top as a fraction of the table's height, rounded to a whole point (halves away from 0).
[[nodiscard]] qreal markY(qreal rowTop, qreal tableHeight, qreal stripHeight, qreal insetTop, qreal insetBottom);

struct Placed {
    ScrollMark::Kind kind;
    qreal y;
};
// The index of the placed mark a click at y selects: the nearest within 4 points, a prompt counting half a
// point nearer than it is, the earlier one on ties; nothing when none is that near.
[[nodiscard]] std::optional<qsizetype> markAt(std::span<const std::optional<Placed>> placed, qreal y);

} // namespace ScrollMarks
} // namespace kestrune
