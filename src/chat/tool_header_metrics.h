#pragma once

#include "model/chat_message.h"
#include "model/tool_grouping.h"
#include "render/attributed_text.h"

#include <QFont>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace kestrune {

// A named symbol (an icon of the bundled set, e.g. "chevron.right") inside attributed text, centred on half
// the cap height of its reference font. Its box is pointSize square; the application installs the painter
// that draws it (icons are widgets' business). Thread: any; drawing on the main thread.
class SymbolAttachment final : public TextAttachment {
public:
    using Painter = std::function<void(QPainter &painter, const QRectF &rect, const QString &symbol, const QColor &color)>;

    SymbolAttachment(QString symbol, qreal pointSize, TextColor color, const QFont &referenceFont);

    [[nodiscard]] const QString &symbol() const { return m_symbol; }
    [[nodiscard]] TextColor color() const { return m_color; }
    [[nodiscard]] QSizeF size(qreal lineWidth) const override;
    [[nodiscard]] qreal descent() const override { return m_descent; }
    void draw(QPainter &painter, const QRectF &rect, const TextPalette &palette) const override;
    [[nodiscard]] QString sourceText() const override { return {}; }

    // Installs the process-wide painter (the application does, at start). Thread: main.
    static void setPainter(Painter painter);

private:
    QString m_symbol;
    qreal m_pointSize;
    TextColor m_color;
    qreal m_descent;
};

// The texts and measurements of the header of a foldable tool row (notification, thinking, notice): what
// the header button shows and how many lines it needs at a width, computed without a view so that row
// heights of rows off screen agree with the header that lays them out. Fonts follow the chat font size.
// Thread: main only (lineCount's width cache); the rest any.
namespace ToolHeaderMetrics {

struct Texts {
    AttributedText label;                // prefix symbol, optional icon, header text
    AttributedText errors;               // red octagon and count; empty without errors
    std::optional<AttributedText> badge; // clock and duration
};

// The space the three texts need: label width; errors width + 8 (gap) or 0; badge width + 16 + 4 or 0.
struct Widths {
    qreal label = 0;
    qreal errors = 0;
    qreal badge = 0;
    bool operator==(const Widths &) const = default;
};

// Whether the row is a parsed background-task notification, and whether that task failed.
struct Event {
    bool isEvent = false;
    bool failed = false;
};

// The code font at chat size - 3 (header) and - 4 (badge and command line).
[[nodiscard]] QFont headerFont();
[[nodiscard]] QFont badgeFont();
// The default line heights of those fonts, rounded up; recomputed on every call (the size may change).
[[nodiscard]] qreal lineHeight();
[[nodiscard]] qreal commandLineHeight();

[[nodiscard]] Event event(const ChatMessage &row);
[[nodiscard]] Texts headerTexts(const ToolGrouping::Header &header, bool isEvent, bool expanded, bool failed,
                                bool foldable);
[[nodiscard]] Widths widths(const Texts &texts);
// The width of one unwrapped line of text, symbols included.
[[nodiscard]] qreal lineWidth(const AttributedText &text);

// The room left for the label in a header of width headerWidth: max(headerWidth - badge - 23 - errors, 40).
[[nodiscard]] qreal labelRoom(const Widths &widths, qreal headerWidth);
// 2 when the label is wider than its room, else 1.
[[nodiscard]] int lineCount(const Widths &widths, qreal headerWidth);
// The same for a row, from a width cache of 20000 entries keyed by id, block count and font size (the
// wider of the collapsed and expanded labels, so toggling never changes the count).
[[nodiscard]] int lineCount(const ChatMessage &row, qreal headerWidth);
// A complete header (its text is the whole row) folds only when its text needs more than two lines in
// labelRoom; any other header folds.
[[nodiscard]] bool isFoldable(const ToolGrouping::Header &header, qreal labelRoom);

} // namespace ToolHeaderMetrics
} // namespace kestrune
