#pragma once

#include "render/attributed_text.h"

#include <QColor>
#include <QImage>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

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

// The formula as its source: "$$" + LaTeX + "$$" for display formulas, "$" + LaTeX + "$" for inline ones.
[[nodiscard]] QString formulaSource(const QString &latex, bool display);

// One attachment character showing the typeset formula; when typesetting fails, the formula's source in
// the code font and the secondary label colour. around gives the attributes of the surrounding text
// (paragraph style, link) that the result keeps.
[[nodiscard]] AttributedText mathAttachmentString(const QString &latex, bool display,
                                                  const TextAttributes &around = {});

// A typeset formula: its image (the device pixel ratio says how many pixels make one point) and how far
// the image reaches below the formula's baseline, in points (negative when it ends above it).
struct MathImage {
    QImage image;
    qreal depth = 0;
};

// Typesets LaTeX into an image. The program's typesetter is installed once at start; until one is, every
// formula fails and shows as its source. Thread: typeset() is called with the math lock held, so one call
// at a time; prepare() and stop() from any thread.
class MathTypesetter {
public:
    enum class Style { Display, Text };
    virtual ~MathTypesetter();
    // The formula drawn in color at fontSize points with the "latinmodern-math" font, centred; nothing
    // when the source does not parse.
    [[nodiscard]] virtual std::optional<MathImage> typeset(const QString &latex, qreal fontSize, QColor color,
                                                           Style style) = 0;
    // Whether typeset() would try the formula again now after it failed for taking too long: such a formula
    // fails at once for a while rather than cost the time limit each time it is rendered. False for one that
    // never failed that way. Never waits for a formula under way. Thread: any.
    [[nodiscard]] virtual bool retryDue(const QString &latex, Style style);
    // Gets ready in the background, so that the first formula does not wait for it; returns at once.
    virtual void prepare() {}
    // Ends background work for quitting and waits for it; every later formula fails at once.
    virtual void stop() {}
};

// Installs the typesetter (nothing: the failing one) and empties the image cache. Thread: any.
void setMathTypesetter(std::shared_ptr<MathTypesetter> typesetter);
// Stops the installed typesetter for quitting and waits for its background work. Thread: any.
void stopMathTypesetter();

// The typeset formula as a mask: opaque where the formula is drawn, in any colour; MathAttachment tints
// it. 15 points in display style, 13.5 points in text style. Images are cached for the process by kind and
// source; failures are not cached. Under a MathWithoutWaiting on this thread, a formula not in the cache
// gives nothing at once and is noted there. Thread: any.
[[nodiscard]] std::optional<MathImage> mathImage(const QString &latex, bool display);

// Whether a formula whose typesetting failed would show typeset if rendered again now: it was typeset meanwhile,
// or it failed for taking too long and the typesetter would try it again (MathTypesetter::retryDue). Never waits
// for the typesetter. Thread: any.
[[nodiscard]] bool mathRetryDue(const QString &latex, bool display);

// While one lives on a thread, rendering there never waits for the typesetter, which can take seconds: a
// formula not typeset yet shows as its source, and the caller typesets the formulas that pending() lists
// off that thread and renders again. Scopes nest. Thread: the one that made it.
class MathWithoutWaiting final {
public:
    struct Formula {
        QString latex;
        bool display = false;
    };

    MathWithoutWaiting();
    ~MathWithoutWaiting();
    MathWithoutWaiting(const MathWithoutWaiting &) = delete;
    MathWithoutWaiting &operator=(const MathWithoutWaiting &) = delete;

    // The formulas shown as source because they were not typeset yet, each once, in the order the rendering
    // asked for them: the order of the text.
    [[nodiscard]] const std::vector<Formula> &pending() const { return m_pending; }

private:
    friend std::optional<MathImage> mathImage(const QString &latex, bool display);

    void add(const QString &latex, bool display);

    MathWithoutWaiting *m_outer;
    std::vector<Formula> m_pending;
    QSet<QString> m_keys; // of m_pending, as the image cache keys them
};

// A typeset formula in text. Its box is the image's size in points. A display formula's bottom sits on
// the baseline. An inline formula's box reaches 3.5 points below the baseline, or as deep as the formula
// goes when that is deeper, so that the formula's own baseline stays on the line's. It draws the formula in
// the palette's label colour, so one rendering serves both appearances. Thread: any.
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
    MathAttachment(QString latex, bool display, QImage mask, QSizeF size, qreal descent)
        : m_latex(std::move(latex)), m_display(display), m_mask(std::move(mask)), m_size(size), m_descent(descent)
    {
    }

    QString m_latex;
    bool m_display;
    QImage m_mask;
    QSizeF m_size;
    qreal m_descent;
};

} // namespace kestrune
