#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace kestrune {

// A text prepared for literal, case-insensitive search by full Unicode case folding (language-independent,
// no diacritic folding): "STRASSE" finds "Straße", "i̇" finds "İ", and letters outside the BMP fold like any
// other. A character can fold to another number of UTF-16 units ("ß" → "ss", "İ" → "i̇"), so the text keeps,
// where that happens, where each folded unit came from, and every match is mapped back to a range of the
// original text. A match must begin and end on whole characters: "s" does not find half of "ß".
// Folded once, searched for many queries. Thread: any (immutable value).
class CaseFoldedText final {
public:
    struct Range {
        qsizetype location = 0;
        qsizetype length = 0;
        bool operator==(const Range &) const = default;
    };

    explicit CaseFoldedText(const QString &text);

    // The full case folding of a query, to pass to occurrences().
    [[nodiscard]] static QString fold(QStringView text);

    // Every occurrence of a folded needle, as ranges of the original text, in order and not overlapping:
    // after a match the search goes on at its end, or one unit further when it is shorter than 2 units.
    // Nothing for an empty needle.
    [[nodiscard]] std::vector<Range> occurrences(QStringView foldedNeedle) const;

    [[nodiscard]] const QString &folded() const { return m_folded; }

private:
    [[nodiscard]] qsizetype originOf(qsizetype foldedIndex) const;
    [[nodiscard]] qsizetype foldedIndexOf(qsizetype origin) const;
    [[nodiscard]] bool startsCharacter(qsizetype foldedIndex) const;

    QString m_folded;                 // shares the original when folding changes nothing
    std::vector<qint32> m_origin;     // per folded unit, the start of its original character; empty when
                                      // every character folded to as many units as it had
    qsizetype m_originalLength = 0;
};

} // namespace kestrune
