#pragma once

#include "render/highlight/query_predicates.h"
#include "render/highlight/syntax_style.h"

#include <QByteArrayView>
#include <QString>

#include <tree_sitter/api.h>

#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

// One language ready to highlight: its grammar, its compiled highlights query, the query's predicates and
// the style of each capture. Immutable once made, so one instance serves every thread at once (a query is
// only read while a cursor runs it).
class HighlightConfiguration final {
public:
    // Compiles the query for the grammar; nothing (with the reason in *error) when the grammar's version
    // is one the runtime cannot load or the query does not compile against it.
    [[nodiscard]] static std::shared_ptr<const HighlightConfiguration>
    make(const TSLanguage *language, QByteArrayView querySource, QString *error = nullptr);

    HighlightConfiguration(const HighlightConfiguration &) = delete;
    HighlightConfiguration &operator=(const HighlightConfiguration &) = delete;
    ~HighlightConfiguration();

    [[nodiscard]] const TSLanguage *language() const { return m_language; }
    [[nodiscard]] const TSQuery *query() const { return m_query; }
    [[nodiscard]] const QueryPredicates &predicates() const { return m_predicates; }
    [[nodiscard]] std::optional<SyntaxStyle> captureStyle(uint32_t captureIndex) const
    {
        return captureIndex < m_captureStyles.size() ? m_captureStyles[captureIndex] : std::nullopt;
    }

private:
    HighlightConfiguration(const TSLanguage *language, TSQuery *query);

    const TSLanguage *m_language;
    TSQuery *m_query;  // owned
    QueryPredicates m_predicates;
    std::vector<std::optional<SyntaxStyle>> m_captureStyles;  // indexed by capture id
};

} // namespace kestrune
