/*
 * Writes small queries to a temporary folder, builds a JSON configuration from them and compares
 * the texts that come out highlighted, so each predicate is tested through the whole highlighter.
 * Predicates that are not understood let their captures through and are listed on the
 * configuration. The last test uses that list to check the queries that the languages load by
 * default.
 */
#include "render/highlight/query_predicates.h"

#include "render/highlight/code_highlighter.h"
#include "render/highlight/highlight_configuration.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The JSON grammar is small and its strings make plain subjects for text predicates.
std::shared_ptr<const HighlightConfiguration> jsonWithQuery(const QByteArray &query)
{
    // The folder is deleted on return, so the configuration must have taken in the query by then.
    // Callers go on using it afterwards.
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("highlights.scm")));
    if (!file.open(QIODevice::WriteOnly))
        return nullptr;
    file.write(query);
    file.close();
    return CodeHighlighter::makeConfiguration(u"json", folder.path());
}

// The texts that got a style, in order.
QStringList highlighted(const QByteArray &query, const QString &code)
{
    const auto configuration = jsonWithQuery(query);
    if (!configuration)
        return {QStringLiteral("<no configuration>")};
    const auto tokens = CodeHighlighter().highlight(code, *configuration);
    if (!tokens)
        return {QStringLiteral("<nothing>")};
    QStringList texts;
    for (const auto &token : *tokens)
        texts.append(code.mid(token.start, token.length));
    return texts;
}

TEST(QueryPredicates, TextPredicatesFilterCaptures)
{
    // A string node includes its quotes, so the queries compare with "\"a\"" and not with a bare
    // a. Keys and values are both strings, which is why "a" turns up twice.
    const QString code = QStringLiteral(R"({"a": "a", "b": "c", "Up": "x"})");
    struct Case {
        const char *name;
        QByteArray query;
        QStringList expected;
    };
    // When two captures are compared, only the pair "a": "a" holds, and both of its sides are
    // styled. With @variable, which has no style, the key "b" only selects the pair, and its value
    // "c" alone is highlighted.
    const Case cases[] = {
        {"eq", R"(((string) @string (#eq? @string "\"a\"")))", {"\"a\"", "\"a\""}},
        {"not-eq", R"(((string) @string (#not-eq? @string "\"a\"")))", {"\"b\"", "\"c\"", "\"Up\"", "\"x\""}},
        {"match searches, unanchored", R"(((string) @string (#match? @string "[A-Z]")))", {"\"Up\""}},
        {"not-match", R"(((string) @string (#not-match? @string "^\"[a-c]")))", {"\"Up\"", "\"x\""}},
        {"any-of", R"(((string) @string (#any-of? @string "\"b\"" "\"x\"")))", {"\"b\"", "\"x\""}},
        {"not-any-of", R"(((string) @string (#not-any-of? @string "\"a\"" "\"b\"" "\"c\"")))", {"\"Up\"", "\"x\""}},
        {"eq between captures", R"((pair key: (string) @property value: (string) @string (#eq? @property @string)))",
         {"\"a\"", "\"a\""}},
        {"predicate on an unstyled capture still filters",
         R"((pair key: (string) @variable value: (string) @string (#eq? @variable "\"b\"")))", {"\"c\""}},
        {"unreadable regex matches nothing", R"(((string) @string (#match? @string "(")))", {}},
        {"is-not? local holds, directives are ignored",
         R"(((string) @string (#is-not? local) (#set! priority 105) (#eq? @string "\"x\"")))", {"\"x\""}},
        {"is? local never holds", R"(((string) @string (#is? local)))", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(highlighted(c.query, code), c.expected);
    }
}

TEST(QueryPredicates, UnknownPredicatesKeepTheCaptureAndAreListed)
{
    const QByteArray query = R"(((string) @string (#lua-match? @string "^%a") (#frobnicate? @string)))";
    const auto configuration = jsonWithQuery(query);
    ASSERT_NE(configuration, nullptr);
    // The names are listed in query order, without the leading #.
    EXPECT_EQ(configuration->predicates().unknownPredicates(), QStringList({"lua-match?", "frobnicate?"}));
    EXPECT_EQ(highlighted(query, QStringLiteral(R"(["p", "q"])")), QStringList({"\"p\"", "\"q\""}));
}

TEST(QueryPredicates, ShippedQueriesUseOnlyUnderstoodPredicates)
{
    // The languages are listed by hand, so a new grammar is checked only once it is added here. An
    // unknown predicate in its query would otherwise go unnoticed and colour more than intended.
    for (const auto *language : {"swift", "python", "javascript", "json", "bash", "rust", "go"}) {
        SCOPED_TRACE(language);
        const auto configuration = CodeHighlighter::configuration(QString::fromLatin1(language));
        ASSERT_NE(configuration, nullptr);
        EXPECT_TRUE(configuration->predicates().unknownPredicates().isEmpty());
    }
}

} // namespace
} // namespace kestrune
