/*
 * Evaluates the conditions of a highlights query, such as #eq? and #match?, which tree-sitter
 * parses but leaves to its caller to apply. The constructor walks the compiled steps of each
 * pattern, and add() turns each predicate it understands into an entry of m_patterns. For a match,
 * hold() takes the entries of its pattern and asks holds() about them until one fails. The
 * constructor also notes which captures the predicates mention, so that readsCapture() can tell
 * which ones must stay enabled.
 */
#include "render/highlight/query_predicates.h"

#include <algorithm>
#include <span>

namespace kestrune {

namespace {

QStringView nodeText(TSNode node, QStringView code)
{
    // Byte offsets into UTF-16 text; a clamp keeps a bad offset from reading outside the code.
    const auto start = std::min<qsizetype>(ts_node_start_byte(node) / 2, code.size());
    // The end is never below the start, so the length cannot be negative. With 10 units of code,
    // bytes 16 to 24 give start 8 and end 12, clamped to 10: the last two units.
    const auto end = std::clamp<qsizetype>(ts_node_end_byte(node) / 2, start, code.size());
    return code.sliced(start, end - start);
}

} // namespace

QueryPredicates::QueryPredicates(const TSQuery *query)
{
    const auto patternCount = ts_query_pattern_count(query);
    m_patterns.resize(patternCount);
    m_readCaptures.resize(ts_query_capture_count(query));
    for (uint32_t pattern = 0; pattern < patternCount; ++pattern) {
        uint32_t stepCount = 0;
        // The steps of all the pattern's predicates come in one flat list, each predicate closed
        // by a Done step. For #eq? @a "x" they are the string eq?, the capture a, the string x,
        // then Done; add() gets eq? as the name and the other two as arguments.
        const auto *steps = ts_query_predicates_for_pattern(query, pattern, &stepCount);
        std::vector<Step> predicateSteps;
        for (uint32_t i = 0; i < stepCount; ++i) {
            const auto &step = steps[i];
            if (step.type != TSQueryPredicateStepTypeDone) {
                // value_id is stored for strings as well, but it is a capture id only when the
                // type says capture.
                Step parsed{step.type, {}, step.value_id};
                if (step.type == TSQueryPredicateStepTypeString) {
                    uint32_t length = 0;
                    const char *value = ts_query_string_value_for_id(query, step.value_id, &length);
                    parsed.string = QString::fromUtf8(value, length);
                }
                // Noted before the predicate is interpreted, so a capture named in a directive or
                // in a predicate that is not understood counts as read too.
                if (step.type == TSQueryPredicateStepTypeCapture && step.value_id < m_readCaptures.size())
                    m_readCaptures[step.value_id] = true;
                predicateSteps.push_back(std::move(parsed));
                continue;
            }
            // The first step is the predicate's name; a list that is empty or starts with a
            // capture has none and is skipped.
            if (!predicateSteps.empty() && predicateSteps.front().type == TSQueryPredicateStepTypeString)
                add(pattern, predicateSteps.front().string, std::span<const Step>(predicateSteps).subspan(1));
            predicateSteps.clear();
        }
    }
    // Logged after all patterns are read, so one query gives one warning however many of its
    // predicates are unknown.
    if (!m_unknown.isEmpty())
        qWarning("highlight query: predicates %s are not understood and treated as holding",
                 qUtf8Printable(m_unknown.join(u", ")));
}

void QueryPredicates::add(uint32_t pattern, const QString &name, std::span<const Step> arguments)
{
    const auto firstIsCapture = !arguments.empty() && arguments[0].type == TSQueryPredicateStepTypeCapture;

    if (name.endsWith(u'!'))
        return;  // a directive such as #set!: it never filters a match

    Predicate predicate;
    if (firstIsCapture)
        predicate.capture = arguments[0].capture;
    // The prefixes come off in this order, any- before not-: any-not-eq? becomes eq? with matchAll
    // false and negated true. The name any-of? is kept whole, since its any- is no prefix, and
    // not-any-of? becomes a negated any-of?.
    QStringView base(name);
    if (base.startsWith(u"any-") && base != u"any-of?") {
        predicate.matchAll = false;
        base = base.sliced(4);
    }
    if (base.startsWith(u"not-")) {
        predicate.negated = true;
        base = base.sliced(4);
    }

    bool understood = false;
    if (base == u"eq?" && firstIsCapture && arguments.size() == 2) {
        understood = true;
        // The second argument decides the kind: another capture compares node with node, a string
        // compares each node with that fixed text.
        if (arguments[1].type == TSQueryPredicateStepTypeCapture) {
            predicate.kind = Predicate::Kind::EqualCapture;
            predicate.otherCapture = arguments[1].capture;
        } else {
            predicate.kind = Predicate::Kind::Equal;
            predicate.text = arguments[1].string;
        }
    } else if (base == u"match?" && firstIsCapture && arguments.size() == 2
               && arguments[1].type == TSQueryPredicateStepTypeString) {
        understood = true;
        predicate.kind = Predicate::Kind::Match;
        predicate.regex = QRegularExpression(arguments[1].string);
        if (predicate.regex.isValid()) {
            // Compiles the pattern now rather than during the first matches.
            predicate.regex.optimize();
        } else {
            // A pattern our engine cannot read matches nothing, as a failed #match? would.
            qWarning("highlight query: unreadable #match? pattern %s: %s",
                     qUtf8Printable(arguments[1].string), qUtf8Printable(predicate.regex.errorString()));
            predicate.kind = Predicate::Kind::Never;
        }
    } else if (base == u"any-of?" && firstIsCapture) {
        // Skipping one argument is valid because firstIsCapture implies there is at least one. A
        // capture among the values leaves the predicate not understood, and it is then dropped
        // below.
        understood = std::all_of(arguments.begin() + 1, arguments.end(), [](const Step &argument) {
            return argument.type == TSQueryPredicateStepTypeString;
        });
        predicate.kind = Predicate::Kind::AnyOf;
        for (const auto &argument : arguments.subspan(1))
            predicate.values.append(argument.string);
    } else if ((base == u"is?" || base == u"is-not?") && predicate.matchAll && !predicate.negated
               && arguments.size() == 1 && arguments[0].string == u"local") {
        // Nothing is a local reference here: #is-not? local always holds and #is? local never does.
        if (base == u"is-not?")
            return;
        understood = true;
        predicate.kind = Predicate::Kind::Never;
    }

    // Dropping the predicate makes it count as holding, while the pattern's other predicates still
    // filter. The name is kept with its prefixes, once.
    if (!understood) {
        if (!m_unknown.contains(name))
            m_unknown.append(name);
        return;
    }
    m_patterns[pattern].push_back(std::move(predicate));
}

bool QueryPredicates::readsCapture(uint32_t captureIndex) const
{
    return captureIndex < m_readCaptures.size() && m_readCaptures[captureIndex];
}

// Every predicate of the pattern must hold; a pattern without any accepts all its matches.
bool QueryPredicates::hold(const TSQueryMatch &match, QStringView code) const
{
    if (match.pattern_index >= m_patterns.size())
        return true;
    const auto &predicates = m_patterns[match.pattern_index];
    return std::all_of(predicates.begin(), predicates.end(),
                       [&](const Predicate &predicate) { return holds(predicate, match, code); });
}

bool QueryPredicates::holds(const Predicate &predicate, const TSQueryMatch &match, QStringView code) const
{
    // Must come before the loops: #is? local is stored with matchAll true, so a match without
    // captured nodes would otherwise reach the end and hold.
    if (predicate.kind == Predicate::Kind::Never)
        return false;
    const std::span<const TSQueryCapture> captures(match.captures, match.capture_count);

    if (predicate.kind == Predicate::Kind::EqualCapture) {
        // Nodes of the two captures are compared in pairs, as a quantified capture yields several.
        auto other = captures.begin();
        for (const auto &capture : captures) {
            if (capture.index != predicate.capture)
                continue;
            // The search goes on from the last partner, so the nth node of one capture meets the
            // nth of the other. For captures a, b, a, b the first a is compared with the first b,
            // the second a with the second b.
            other = std::find_if(other, captures.end(),
                                 [&](const TSQueryCapture &c) { return c.index == predicate.otherCapture; });
            if (other == captures.end())
                break;
            const bool passes = (nodeText(capture.node, code) == nodeText(other->node, code)) != predicate.negated;
            ++other;
            // The first result that differs from matchAll settles it: a failing pair ends "all"
            // with false, a passing pair ends "any" with true.
            if (passes != predicate.matchAll)
                return passes;
        }
        return predicate.matchAll;
    }

    for (const auto &capture : captures) {
        if (capture.index != predicate.capture)
            continue;
        const auto text = nodeText(capture.node, code);
        bool found = false;
        switch (predicate.kind) {
        case Predicate::Kind::Equal:
            found = text == predicate.text;
            break;
        case Predicate::Kind::Match:
            // The pattern may match anywhere in the node's text; only anchors in the pattern
            // itself tie it to the start or end.
            found = predicate.regex.match(text).hasMatch();
            break;
        case Predicate::Kind::AnyOf:
            found = std::any_of(predicate.values.begin(), predicate.values.end(),
                                [&](const QString &value) { return text == value; });
            break;
        // Both kinds have returned before this loop.
        case Predicate::Kind::EqualCapture:
        case Predicate::Kind::Never:
            break;
        }
        // Negation applies to each node, not to the final result. For #not-eq? @a "x", a node x
        // gives found true and passes false, which rejects the match; for #any-not-eq? the loop
        // goes on to look for a node that differs.
        const bool passes = found != predicate.negated;
        if (passes != predicate.matchAll)
            return passes;
    }
    // All nodes passed (or there were none) for "all"; none passed for "any".
    return predicate.matchAll;
}

} // namespace kestrune
