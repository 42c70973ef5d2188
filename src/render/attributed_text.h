#pragma once

#include "render/text_color.h"

#include <QFont>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

class QPainter;
class QRectF;

namespace kestrune {

class TextPalette;

// The names of the meaningful attributes, as other parts of the program (copying, export, find) spell them.
namespace TextAttributeNames {
inline constexpr char codeInline[] = "kestrune.code.inline";
inline constexpr char codeLanguage[] = "kestrune.code.lang";
inline constexpr char toolToggle[] = "kestrune.tool.toggle";
inline constexpr char toolLine[] = "kestrune.tool.line";
inline constexpr char diffFill[] = "kestrune.diff.fill";
inline constexpr char diffGutter[] = "kestrune.diff.gutter";
} // namespace TextAttributeNames

// The character that stands for an attachment in the text.
inline constexpr char16_t kAttachmentCharacter = u'\uFFFC';

// Something drawn in place of one attachment character: a typeset formula, a table. Attachments are made on
// any thread and then shared read-only by every view that shows the text, so drawing must not change them
// (caches inside are internally locked). Thread: any.
class TextAttachment {
public:
    virtual ~TextAttachment();

    // The box the attachment takes in a line that has lineWidth points for it.
    [[nodiscard]] virtual QSizeF size(qreal lineWidth) const = 0;
    // How far the bottom of the box sits below the baseline.
    [[nodiscard]] virtual qreal descent() const { return 0; }
    // Draws into rect, which has the size that size() gave for this line.
    virtual void draw(QPainter &painter, const QRectF &rect, const TextPalette &palette) const = 0;
    // What copying and find see in place of the attachment (a formula's LaTeX, a table's Markdown).
    [[nodiscard]] virtual QString sourceText() const = 0;
};

// How a paragraph is laid out. Lengths are points (logical pixels).
struct ParagraphStyle {
    // Where lines may break when the text is wider than its box.
    enum class LineBreak {
        ByWordWrapping, // at word boundaries; a word longer than a line breaks anywhere
        ByCharWrapping, // at any character: code fills each line
    };

    qreal paragraphSpacing = 0;       // after the paragraph
    qreal paragraphSpacingBefore = 0;
    qreal lineSpacing = 0;            // added between the lines of the paragraph
    // Every line exactly this tall whatever its fonts, with no line spacing between them; 0: as tall as its fonts.
    qreal fixedLineHeight = 0;
    qreal firstLineHeadIndent = 0;
    qreal headIndent = 0;             // every line but the first
    // A negative value (or 0) keeps lines that far from the right edge of the box; a positive value is the
    // line length measured from the left edge.
    qreal tailIndent = 0;
    LineBreak lineBreak = LineBreak::ByWordWrapping;
    Qt::Alignment alignment = Qt::AlignLeft;

    bool operator==(const ParagraphStyle &) const = default;
};

// The old and new line numbers of one diff row, drawn in a gutter left of the row's text rather than held
// in it, so that copying a diff never copies its numbers. Made only with all three values.
struct DiffGutter {
    DiffGutter(QString oldNumber, QString newNumber, qreal columnWidth)
        : oldNumber(std::move(oldNumber)), newNumber(std::move(newNumber)), columnWidth(columnWidth)
    {
    }

    QString oldNumber; // decimal, or empty
    QString newNumber; // decimal, or empty
    qreal columnWidth; // the width of one number column

    bool operator==(const DiffGutter &) const = default;
};

// The attributes of one run of text. An absent value means "not set": the view's default applies.
struct TextAttributes {
    std::optional<QFont> font;
    std::optional<TextColor> foreground;
    std::optional<TextColor> background;
    std::optional<ParagraphStyle> paragraphStyle;
    // Only destinations that pass isOpenableLink are ever set here.
    std::optional<QUrl> link;
    QString toolTip;
    qreal kern = 0;        // extra advance after each character, points
    qreal obliqueness = 0; // synthetic slant of an upright font
    bool strikethrough = false;
    std::shared_ptr<const TextAttachment> attachment;

    // "kestrune.code.inline": the characters of an inline code span.
    bool codeInline = false;
    // "kestrune.code.lang": the characters of a fenced code block; the fence's language or "".
    std::optional<QString> codeLanguage;
    // "kestrune.tool.toggle": the toggle key of a tool call's header line.
    QString toolToggle;
    // "kestrune.tool.line": lines of a tool row that keep the full font size.
    bool toolLine = false;
    // "kestrune.diff.fill": the background of a diff row, across the whole width of the view.
    std::optional<TextColor> diffFill;
    // "kestrune.diff.gutter": the line numbers of a diff row.
    std::optional<DiffGutter> diffGutter;

    bool operator==(const TextAttributes &) const = default;
};

// Attributes shared by every run that carries them: runs stay small and equal attributes compare by address.
using SharedAttributes = std::shared_ptr<const TextAttributes>;
[[nodiscard]] SharedAttributes shareAttributes(TextAttributes attributes);
// The shared empty attributes ("not set" everywhere).
[[nodiscard]] const SharedAttributes &noAttributes();

// An immutable UTF-16 string with attribute runs, the counterpart of a rich text string. Runs are sorted
// and cover the whole string without gaps; neighbours differ, except where text was appended with other
// SharedAttributes objects of equal value. Copies share their data, so a text moves
// cheaply between threads. Built on any thread (with AttributedTextBuilder); laid out on the main thread.
// Thread: any (immutable).
class AttributedText final {
public:
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        SharedAttributes shared; // never null

        [[nodiscard]] const TextAttributes &attributes() const { return *shared; }
        bool operator==(const Run &other) const
        {
            return start == other.start && length == other.length
                && (shared == other.shared || *shared == *other.shared);
        }
    };

    AttributedText() = default;
    explicit AttributedText(const QString &text, const TextAttributes &attributes = {});
    AttributedText(const QString &text, SharedAttributes attributes);

    [[nodiscard]] const QString &string() const;
    [[nodiscard]] qsizetype length() const { return string().size(); }
    [[nodiscard]] bool isEmpty() const { return length() == 0; }
    [[nodiscard]] std::span<const Run> runs() const;
    // The run holding the character at index (0 <= index < length()).
    [[nodiscard]] const Run &runAt(qsizetype index) const;
    [[nodiscard]] const TextAttributes &attributesAt(qsizetype index) const { return runAt(index).attributes(); }
    [[nodiscard]] AttributedText mid(qsizetype start, qsizetype length) const;
    // The memory the characters and runs take, roughly; attachments not included.
    [[nodiscard]] qsizetype approximateBytes() const;

    bool operator==(const AttributedText &other) const;
    // Texts with one identity are copies of one text, so they are equal; equal texts may differ in it. Stable
    // while some copy of the text lives.
    [[nodiscard]] const void *identity() const { return m_data.get(); }

private:
    friend class AttributedTextBuilder;
    struct Data {
        QString text;
        std::vector<Run> runs;
    };
    explicit AttributedText(std::shared_ptr<const Data> data) : m_data(std::move(data)) {}

    std::shared_ptr<const Data> m_data; // null when empty
};

// Builds and edits attributed text; hand the result out with build() or take(). Appending with the same
// SharedAttributes as the last run only extends that run. Thread: the one that owns it.
class AttributedTextBuilder final {
public:
    AttributedTextBuilder() = default;
    explicit AttributedTextBuilder(const AttributedText &text);

    [[nodiscard]] qsizetype length() const { return m_text.size(); }
    [[nodiscard]] bool isEmpty() const { return m_text.isEmpty(); }
    [[nodiscard]] const QString &string() const { return m_text; }
    // The attributes at index, clamped into the text; empty attributes for an empty text.
    [[nodiscard]] const SharedAttributes &sharedAttributesAt(qsizetype index) const;
    [[nodiscard]] const TextAttributes &attributesAt(qsizetype index) const { return *sharedAttributesAt(index); }

    AttributedTextBuilder &append(QStringView text, const TextAttributes &attributes);
    AttributedTextBuilder &append(QStringView text, const SharedAttributes &attributes);
    AttributedTextBuilder &append(const AttributedText &text);
    AttributedTextBuilder &append(const AttributedTextBuilder &text);
    // UTF-8 text (ASCII is appended without a temporary string).
    AttributedTextBuilder &appendUtf8(std::string_view text, const SharedAttributes &attributes);
    // Replaces length characters at start with text (and its attributes).
    void replace(qsizetype start, qsizetype length, const AttributedText &text);
    // Replaces length characters at start with plain text that takes the attributes of the first replaced
    // character (or of the character before, when nothing is replaced).
    void replace(qsizetype start, qsizetype length, QStringView text);
    // Calls change on a copy of the attributes of every run within the range, splitting runs at its ends.
    void updateAttributes(qsizetype start, qsizetype length, const std::function<void(TextAttributes &)> &change);
    // Drops everything from length on.
    void truncate(qsizetype length);
    // Empties the builder and keeps its capacity.
    void clear();

    [[nodiscard]] AttributedText build() const;
    // As build(), leaving the builder empty without copying.
    [[nodiscard]] AttributedText take();

private:
    // Index of the first run that starts at position, after splitting the run that holds it.
    std::size_t splitAt(qsizetype position);
    void mergeAround(std::size_t first, std::size_t last);
    void shiftRuns(std::size_t from, qsizetype delta);
    void appendRuns(std::span<const AttributedText::Run> runs, qsizetype length);
    void addRun(qsizetype length, const SharedAttributes &attributes);

    QString m_text;
    std::vector<AttributedText::Run> m_runs;
};

// The text with each "\r\n" pair and each lone "\r" (Windows and old Mac line endings) turned into one "\n",
// the only line break that text blocks know: a "\r" left in would start a paragraph of its own.
[[nodiscard]] QString withLineFeeds(QString text);

} // namespace kestrune
