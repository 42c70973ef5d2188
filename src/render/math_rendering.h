#pragma once

#include "render/attributed_text.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kestrune {

// LaTeX formulas in messages. Before Markdown parsing, extractMath takes "$$…$$" (display) and "$…$"
// (inline) formulas out of the text and leaves private placeholders, so that Markdown never reads a
// formula's backslashes, underscores or asterisks. Afterwards the placeholders become typeset formula
// images in text, and their LaTeX source again in code and tables.

// The text with formulas replaced by placeholders, and the formulas in order of discovery.
struct ExtractedMath {
    QString text;
    QStringList displays;
    QStringList inlines;
};

[[nodiscard]] ExtractedMath extractMath(const QString &text);

// Every placeholder replaced by its formula's source, dollar signs included.
[[nodiscard]] QString restoreMathSource(const QString &text, const QStringList &displays, const QStringList &inlines);
// The same on attributed text; the source takes the attributes of the placeholder it replaces.
void restoreMathSource(AttributedTextBuilder &text, const QStringList &displays, const QStringList &inlines);

// Placeholders in rendered text (from position from on) replaced by formulas (mathAttachmentString), or by
// their source where they sit inside inline code.
void insertMathAttachments(AttributedTextBuilder &text, const QStringList &displays, const QStringList &inlines,
                           qsizetype from = 0);

// One attachment character showing the typeset formula; when typesetting fails, the formula's source in
// the code font and the secondary label colour. around gives the attributes of the surrounding text
// (paragraph style, link) that the result keeps.
[[nodiscard]] AttributedText mathAttachmentString(const QString &latex, bool display,
                                                  const TextAttributes &around = {});

// Typesets LaTeX into an image. The program's typesetter is installed once at start; until one is, every
// formula fails and shows as its source. Thread: called with the math lock held, so one call at a time.
class MathTypesetter {
public:
    enum class Style { Display, Text };
    virtual ~MathTypesetter();
    // The formula drawn in color at fontSize points with the "latinmodern-math" font, centred; nothing
    // when the source does not parse. The image's device pixel ratio says how many pixels make one point.
    [[nodiscard]] virtual std::optional<QImage> typeset(const QString &latex, qreal fontSize, QColor color,
                                                        Style style) = 0;
};

// Installs the typesetter (nothing: the failing one) and empties the image cache. Thread: any.
void setMathTypesetter(std::shared_ptr<MathTypesetter> typesetter);

// The typeset formula in color: 15 points in display style, 13.5 points in text style. Images are cached
// for the process by kind, colour and source; failures are not cached. Thread: any.
[[nodiscard]] std::optional<QImage> mathImage(const QString &latex, bool display, QColor color);

// A typeset formula in text. Its box is the image's size in points; an inline formula's bottom sits 3.5
// points below the baseline. It draws the formula in the palette's label colour, typesetting again for a
// colour it has not been drawn in yet, so one rendering serves both appearances. Thread: any.
class MathAttachment final : public TextAttachment {
public:
    // Nothing when the formula cannot be typeset.
    [[nodiscard]] static std::shared_ptr<MathAttachment> make(const QString &latex, bool display);

    [[nodiscard]] const QString &latex() const { return m_latex; }
    [[nodiscard]] bool isDisplay() const { return m_display; }

    [[nodiscard]] QSizeF size(qreal lineWidth) const override;
    [[nodiscard]] qreal descent() const override;
    void draw(QPainter &painter, const QRectF &rect, const TextPalette &palette) const override;
    // "$$" + LaTeX + "$$" for display formulas, "$" + LaTeX + "$" for inline ones.
    [[nodiscard]] QString sourceText() const override;

private:
    MathAttachment(QString latex, bool display, QSizeF size)
        : m_latex(std::move(latex)), m_display(display), m_size(size)
    {
    }

    QString m_latex;
    bool m_display;
    QSizeF m_size;
};

} // namespace kestrune
