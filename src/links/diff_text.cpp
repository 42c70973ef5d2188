/*
 * Builds the attributed text of one changed file in a single pass: notes first, then each patch
 * line with its row colour, fill and gutter numbers attached as attributes. The widest line number
 * in the file sets one column width, and that width fixes both the gutter and the text indent, so
 * it must be known before the first row is appended. The fonts and the digit width are made on
 * first use and then reused, except the note font, which is taken from the application font at
 * each call.
 */
#include "links/diff_text.h"

#include <QFontMetricsF>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

using Kind = CommitDiff::Line::Kind;

QFont monospaced(int pixelSize)
{
    QFont font(QStringLiteral("JetBrains Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Normal);
    // DiffTextLayout measures by arithmetic only in fonts that carry this flag; without it every
    // row would go through a full text layout.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

int digitCount(qint64 value)
{
    // Starts at 1 so that 0 still takes one digit; 9 gives 1, 10 gives 2 and 120 gives 3.
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

QString withoutTabs(QStringView text)
{
    QString result = text.toString();
    result.replace(u'\t', QStringLiteral("    "));
    return result;
}

struct RowLook {
    ColorRole color;
    std::optional<TextColor> fill;
    bool numbered;
};

RowLook lookOf(Kind kind)
{
    // Hunk and note rows are unnumbered, which also lets build share one set of attributes among
    // all rows of that kind.
    switch (kind) {
    case Kind::Hunk: return {ColorRole::SecondaryLabel, TextColor{ColorRole::SystemBlue, 0.08f}, false};
    case Kind::Added: return {ColorRole::Label, TextColor{ColorRole::SystemGreen, 0.14f}, true};
    case Kind::Removed: return {ColorRole::Label, TextColor{ColorRole::SystemRed, 0.13f}, true};
    case Kind::Context: return {ColorRole::Label, std::nullopt, true};
    case Kind::Note: return {ColorRole::TertiaryLabel, std::nullopt, false};
    }
    return {ColorRole::Label, std::nullopt, false};
}

QString numberText(const std::optional<qint64> &number)
{
    return number ? QString::number(*number) : QString();
}

} // namespace

const QFont &DiffText::codeFont()
{
    static const QFont font = monospaced(11);
    return font;
}

const QFont &DiffText::gutterFont()
{
    static const QFont font = monospaced(10);
    return font;
}

QFont DiffText::noteFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(11);
    return font;
}

qreal DiffText::columnWidth(int digits)
{
    static const qreal zero = QFontMetricsF(gutterFont()).horizontalAdvance(u'0');
    // Rounds the whole column, not each digit: a zero 6.1 wide gives 19 for three digits, where
    // rounding first would give 21.
    return std::ceil(zero * std::max(1, digits));
}

AttributedText DiffText::build(const CommitDiff::File &file)
{
    AttributedTextBuilder text;
    ParagraphStyle noteStyle;
    noteStyle.firstLineHeadIndent = kNoteIndent;
    noteStyle.headIndent = kNoteIndent;
    noteStyle.lineBreak = ParagraphStyle::LineBreak::ByCharWrapping;
    TextAttributes note;
    note.font = noteFont();
    note.foreground = TextColor{ColorRole::SecondaryLabel};
    note.paragraphStyle = noteStyle;
    const auto noteAttributes = shareAttributes(note);
    const auto appendNote = [&](const QString &line) { text.append(withoutTabs(line) + u'\n', noteAttributes); };

    if (file.oldPath)
        appendNote(QStringLiteral("Renamed from ") + *file.oldPath);
    if (file.binary)
        appendNote(QStringLiteral("Binary file \u2013 no text diff"));
    else if (file.lines.empty())
        appendNote(QStringLiteral("No content changes"));
    // A rename without edits ends here with its two notes, before any column is measured.
    if (file.lines.empty())
        return text.take();

    // A missing number counts as 0, so a file without any still gets a column one digit wide. With
    // a column of 18 the text starts at 4 + 18 + 6 + 18 + 8 = 54.
    qint64 largest = 0;
    for (const auto &line : file.lines)
        largest = std::max({largest, line.oldNumber.value_or(0), line.newNumber.value_or(0)});
    const qreal column = columnWidth(digitCount(largest));
    ParagraphStyle rowStyle;
    rowStyle.firstLineHeadIndent = textIndent(column);
    rowStyle.headIndent = rowStyle.firstLineHeadIndent;
    rowStyle.lineBreak = ParagraphStyle::LineBreak::ByCharWrapping;

    // Rows without numbers share their attributes; numbered rows differ in their gutter only.
    SharedAttributes shared[5];
    for (const auto &line : file.lines) {
        const RowLook look = lookOf(line.kind);
        SharedAttributes attributes;
        // The slot of a numbered kind stays empty, since each such row carries its own numbers.
        auto &slot = shared[int(line.kind)];
        if (!look.numbered && slot) {
            attributes = slot;
        } else {
            TextAttributes row;
            row.font = codeFont();
            row.foreground = TextColor{look.color};
            row.paragraphStyle = rowStyle;
            row.diffFill = look.fill;
            if (look.numbered)
                row.diffGutter.emplace(numberText(line.oldNumber), numberText(line.newNumber), column);
            attributes = shareAttributes(std::move(row));
            if (!look.numbered)
                slot = attributes;
        }
        if (line.text.contains(u'\t'))
            text.append(withoutTabs(line.text), attributes);
        else
            text.append(QStringView(line.text), attributes);
        // The newline carries the row's attributes too: the layout looks them up at the row's
        // first character, which for an empty line is this one.
        text.append(u"\n", attributes);
    }
    return text.take();
}

} // namespace kestrune
