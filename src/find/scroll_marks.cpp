/*
 * Turns a transcript into marks for a strip beside a table and relates table rows to positions on
 * it. marks() yields one mark for each user message and one for each tool message with an edit;
 * markY() places a row's top on the strip, and markAt() finds the nearest placed mark for a y.
 * Nothing is kept between calls but the fixed set of tool names.
 */
#include "find/scroll_marks.h"

#include "model/text_helpers.h"

#include <QStringList>

#include <cmath>

namespace kestrune::ScrollMarks {
namespace {

constexpr int kTipCharacters = 90;
constexpr qsizetype kNamesShown = 4;
constexpr qreal kHitDistance = 4;
constexpr qreal kPromptPreference = 0.5;

// The first line that is not empty, split at every line break (CR LF counting as one).
QString firstNonEmptyLine(const QString &text)
{
    // The loop runs one step past the last character so that the end of the text closes a line
    // too. In "\r\nHi" both breaks close empty lines, which are skipped, and "Hi" is returned. A
    // line of spaces counts as not empty.
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        if (i > start)
            return text.mid(start, i - start);
        start = i + 1;
    }
    return {};
}

} // namespace

const QSet<QString> &editTools()
{
    static const QSet<QString> tools{
        QStringLiteral("Edit"),         QStringLiteral("MultiEdit"),  QStringLiteral("Write"),
        QStringLiteral("NotebookEdit"), QStringLiteral("apply_patch"), QStringLiteral("edit_file"),
        QStringLiteral("write_file"),   QStringLiteral("create_file"), QStringLiteral("str_replace_editor"),
        QStringLiteral("str_replace_based_edit_tool"),
    };
    return tools;
}

QString lastPathComponent(QStringView path)
{
    // Stops at one character so that "/" survives; "/a/b//" gives "b".
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == u'/')
        --end;
    const QStringView trimmed = path.first(end);
    if (trimmed == u"/")
        return QStringLiteral("/");
    // Without a slash lastIndexOf gives -1, so the slice starts at 0 and keeps the whole text.
    return trimmed.sliced(trimmed.lastIndexOf(u'/') + 1).toString();
}

std::optional<QString> editedName(const ContentBlock &block)
{
    if (!block.isToolCall() || !block.name || !editTools().contains(*block.name))
        return std::nullopt;
    if (block.input && block.input->object()) {
        for (const QString &key : {QStringLiteral("file_path"), QStringLiteral("path"), QStringLiteral("notebook_path")}) {
            if (const AnyCodable *value = block.input->member(key)) {
                if (const QString *text = value->text())
                    return lastPathComponent(*text);
                // The first key present decides: when its value is not text, the later keys are
                // not tried and the tool's name is used.
                break;
            }
        }
    }
    return *block.name;
}

std::vector<ScrollMark> marks(std::span<const ChatMessage> messages)
{
    std::vector<ScrollMark> result;
    for (size_t row = 0; row < messages.size(); ++row) {
        const ChatMessage &message = messages[row];
        if (message.role == MessageRole::User) {
            result.push_back({int(row), ScrollMark::Kind::Prompt,
                              truncatedToCharacters(firstNonEmptyLine(message.text()), kTipCharacters)});
        } else if (message.role == MessageRole::Tool) {
            QStringList names;
            for (const ContentBlock &block : message.content().blocks()) {
                if (const auto name = editedName(block); name && !names.contains(*name))
                    names.append(*name);
            }
            if (names.isEmpty())
                continue;
            QString tip = QStringLiteral("Edited ") + names.mid(0, kNamesShown).join(QStringLiteral(", "));
            // Five distinct names show the first four and the ellipsis; two files with the same
            // last component count once.
            if (names.size() > kNamesShown)
                tip += u'\u2026';
            result.push_back({int(row), ScrollMark::Kind::Edit, tip});
        }
    }
    return result;
}

// Maps linearly onto the strip less its insets and 2 more units at each end. A strip of 600 with
// insets of 10 has a track from 12 to 588, so a row at 500 of 1000 lands on 300.
qreal markY(qreal rowTop, qreal tableHeight, qreal stripHeight, qreal insetTop, qreal insetBottom)
{
    const qreal trackStart = insetTop + 2;
    const qreal trackHeight = std::max<qreal>(0, stripHeight - insetTop - insetBottom - 4);
    const qreal fraction = tableHeight > 0 ? rowTop / tableHeight : 0;
    return std::round(trackStart + fraction * trackHeight);
}

std::optional<qsizetype> markAt(std::span<const std::optional<Placed>> placed, qreal y)
{
    std::optional<qsizetype> best;
    qreal bestDistance = 0;
    for (size_t i = 0; i < placed.size(); ++i) {
        // An entry without a position cannot be hit but still counts in the returned index.
        if (!placed[i])
            continue;
        qreal distance = std::abs(placed[i]->y - y);
        // A prompt 3 units away counts as 2.5 and beats an edit 2.7 away; its reach grows to 4.5.
        if (placed[i]->kind == ScrollMark::Kind::Prompt)
            distance -= kPromptPreference;
        // On equal distances the earlier mark stays.
        if (distance > kHitDistance || (best && distance >= bestDistance))
            continue;
        best = qsizetype(i);
        bestDistance = distance;
    }
    return best;
}

} // namespace kestrune::ScrollMarks
