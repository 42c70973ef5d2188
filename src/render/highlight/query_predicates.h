#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <tree_sitter/api.h>

#include <cstdint>
#include <span>
#include <vector>

namespace kestrune {

// The text predicates of a highlights query, read once from the compiled query and evaluated by us, since
// the runtime leaves them to its caller. Immutable once made; evaluation may run on any thread.
//
// Understood: #eq?, #match?, #any-of? with their "not-" forms and the "any-" quantifier (#any-eq?,
// #any-not-match?, …), and #is?/#is-not? "local" (we keep no locals, so nothing is a local). Directives
// (names ending in "!") change no match and are ignored. Any other predicate is recorded in
// unknownPredicates() and treated as holding: a capture is shown rather than silently dropped.
class QueryPredicates final {
public:
    // Query and code text are what the captures' byte offsets refer to: UTF-16 code, so offsets halve
    // into QString indexes.
    explicit QueryPredicates(const TSQuery *query);

    // Whether every predicate of the match's pattern holds for its captured text.
    [[nodiscard]] bool hold(const TSQueryMatch &match, QStringView code) const;
    // Whether a predicate reads the capture: such a capture must stay in the matches.
    [[nodiscard]] bool readsCapture(uint32_t captureIndex) const;
    // "#name?" of each predicate that is not understood, once each.
    [[nodiscard]] const QStringList &unknownPredicates() const { return m_unknown; }

private:
    struct Predicate {
        enum class Kind { Equal, EqualCapture, Match, AnyOf, Never };
        Kind kind = Kind::Never;
        bool negated = false;
        bool matchAll = true;       // "any-" forms need one node of the capture to pass, others all
        uint32_t capture = 0;
        uint32_t otherCapture = 0;  // EqualCapture
        QString text;               // Equal
        QRegularExpression regex;   // Match
        QStringList values;         // AnyOf
    };

    struct Step {
        TSQueryPredicateStepType type;
        QString string;    // a string argument or the predicate's name
        uint32_t capture;  // a capture argument
    };

    void add(uint32_t pattern, const QString &name, std::span<const Step> arguments);
    [[nodiscard]] bool holds(const Predicate &predicate, const TSQueryMatch &match, QStringView code) const;

    std::vector<std::vector<Predicate>> m_patterns;  // indexed by pattern
    std::vector<bool> m_readCaptures;                // indexed by capture
    QStringList m_unknown;
};

} // namespace kestrune
