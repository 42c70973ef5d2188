/*
 * Compiles a grammar's highlights query and pairs it with its predicates and a style per capture,
 * as one shared read-only object. make() checks the grammar's version, compiles the query and
 * passes it to the constructor, which owns it from then on; either failure returns null with the
 * reason in *error. The constructor finishes all changes to the compiled query before make() hands
 * the object out, and the destructor frees it.
 */
#include "render/highlight/highlight_configuration.h"

namespace kestrune {

namespace {

QString queryErrorText(TSQueryError error)
{
    switch (error) {
    case TSQueryErrorNone:
        return QStringLiteral("no error");
    case TSQueryErrorSyntax:
        return QStringLiteral("syntax error");
    case TSQueryErrorNodeType:
        return QStringLiteral("unknown node type");
    case TSQueryErrorField:
        return QStringLiteral("unknown field");
    case TSQueryErrorCapture:
        return QStringLiteral("unknown capture");
    case TSQueryErrorStructure:
        return QStringLiteral("impossible pattern");
    case TSQueryErrorLanguage:
        return QStringLiteral("grammar version the runtime cannot load");
    }
    // Reached only by a value outside the cases above, so its number still shows up in the log.
    return QStringLiteral("error %1").arg(int(error));
}

} // namespace

std::shared_ptr<const HighlightConfiguration>
HighlightConfiguration::make(const TSLanguage *language, QByteArrayView querySource, QString *error)
{
    // Both bounds are inclusive. Checking first gives a message with the actual version number,
    // which the query error alone would not carry.
    const auto version = ts_language_version(language);
    if (version > TREE_SITTER_LANGUAGE_VERSION || version < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION) {
        if (error)
            *error = QStringLiteral("grammar version %1 is not loadable by this runtime").arg(version);
        return nullptr;
    }
    uint32_t errorOffset = 0;
    auto errorType = TSQueryErrorNone;
    auto *query = ts_query_new(language, querySource.data(), uint32_t(querySource.size()), &errorOffset, &errorType);
    if (!query) {
        if (error)
            *error = QStringLiteral("%1 at byte %2 of the highlights query")
                         .arg(queryErrorText(errorType), QString::number(errorOffset));
        return nullptr;
    }
    // std::make_shared could not reach the private constructor, hence the plain new.
    return std::shared_ptr<const HighlightConfiguration>(new HighlightConfiguration(language, query));
}

// The initialiser list fills m_predicates before the body runs, which the readsCapture() call in
// the loop relies on.
HighlightConfiguration::HighlightConfiguration(const TSLanguage *language, TSQuery *query)
    : m_language(language), m_query(query), m_predicates(query)
{
    // Captures without a style are disabled, so the cursor never stops on them: no predicate is
    // evaluated and no range is produced for spans that would stay uncoloured anyway. A capture that a
    // predicate reads stays, or the predicate would lose its argument.
    const auto captureCount = ts_query_capture_count(query);
    // Every entry starts without a style, and the index is the capture id that captureStyle() is
    // asked for.
    m_captureStyles.resize(captureCount);
    for (uint32_t index = 0; index < captureCount; ++index) {
        uint32_t length = 0;
        const char *name = ts_query_capture_name_for_id(query, index, &length);
        m_captureStyles[index] = syntaxStyleForCapture(QString::fromUtf8(name, length));
        if (!m_captureStyles[index] && !m_predicates.readsCapture(index))
            ts_query_disable_capture(query, name, length);
    }
}

HighlightConfiguration::~HighlightConfiguration()
{
    // Only the query is freed: the grammar is not owned, and m_predicates holds its own copies of
    // the query's strings.
    ts_query_delete(m_query);
}

} // namespace kestrune
