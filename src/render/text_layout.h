#pragma once

#include "render/attributed_text.h"

#include <QFont>
#include <QHash>
#include <QPointF>
#include <QSizeF>
#include <QTextCharFormat>
#include <QTextLayout>

#include <limits>
#include <memory>
#include <utility>
#include <vector>

class QPainter;

namespace kestrune {

class TextPalette;

// The character format that draws text with these attributes in this palette. Absent fonts and colours
// take the current chat body font and the label colour.
[[nodiscard]] QTextCharFormat textCharFormat(const TextAttributes &attributes, const TextPalette &palette,
                                             const QFont &defaultFont);

// The character formats of the runs of one text, each made once: runs share their attributes, and where they
// do not (every formula and its source has attributes of its own) equal ones follow each other closely. The
// attributes looked up by address must outlive it. Thread: the one that owns it.
class TextCharFormats final {
public:
    TextCharFormats(const TextPalette &palette, QFont defaultFont);

    // By the attributes' address first, then as byValue.
    [[nodiscard]] QTextCharFormat of(const TextAttributes &attributes);
    // Among the last few different attributes asked for, else made.
    [[nodiscard]] QTextCharFormat byValue(const TextAttributes &attributes);

private:
    static constexpr std::size_t kRecent = 8; // bounds the comparisons per run

    const TextPalette &m_palette;
    QFont m_defaultFont;
    QHash<const TextAttributes *, QTextCharFormat> m_byAddress;
    std::vector<std::pair<TextAttributes, QTextCharFormat>> m_recent; // the newest last
};

// Lays attributed text out in lines, one QTextLayout per paragraph ("\n" ends a paragraph), honouring the
// paragraph styles (indents, line and paragraph spacing, alignment). It measures and draws text that holds
// no attachments, such as table cells, and measures natural widths. Attachment characters take no room here.
// Thread: any (QTextLayout and fonts are safe off the main thread); one instance per thread.
class TextBlockLayout final {
public:
    static constexpr qreal kUnlimited = std::numeric_limits<qreal>::infinity();

    TextBlockLayout(const AttributedText &text, const TextPalette &palette);
    ~TextBlockLayout();
    TextBlockLayout(const TextBlockLayout &) = delete;
    TextBlockLayout &operator=(const TextBlockLayout &) = delete;

    // Breaks the lines for width (kUnlimited: no wrapping) and returns the bounding size: the widest line
    // with its indent, and the height of all lines with their spacing.
    QSizeF layout(qreal width);
    // The unwrapped width of the widest paragraph with its indent, or limit when one reaches it: a paragraph
    // is laid out no further than its first line of limit, so a long one costs no more than a short one.
    // Replaces the last layout.
    qreal naturalWidth(qreal limit);
    // Draws the last layout with its top left corner at origin.
    void draw(QPainter &painter, QPointF origin) const;

private:
    struct Paragraph {
        std::unique_ptr<QTextLayout> layout;
        ParagraphStyle style;
        qreal top = 0;
    };
    std::vector<Paragraph> m_paragraphs;
};

// The bounding size of text drawn into width (kUnlimited: unwrapped), in the light palette (colours do not
// change sizes).
[[nodiscard]] QSizeF boundingSize(const AttributedText &text, qreal width = TextBlockLayout::kUnlimited);

} // namespace kestrune
