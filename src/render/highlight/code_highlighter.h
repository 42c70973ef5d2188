#pragma once

#include "render/highlight/syntax_style.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>
#include <memory>
#include <optional>

struct TSParser;
struct TSQueryCursor;

namespace kestrune {

class HighlightConfiguration;

// Colours the fenced code of chat messages by syntax: parses the code with the tree-sitter grammar of its
// fence language, runs the grammar's highlights query and maps each capture to a SyntaxStyle.
// Thread: any, one thread at a time per instance (it owns a parser). The language configurations are made
// once per process and shared by every instance.
class CodeHighlighter final {
public:
    // One coloured span, in UTF-16 units of the code. Tokens may overlap (a string and its escape, a
    // node matched by several patterns): apply them in list order, later ones over earlier ones.
    struct Token {
        qsizetype start = 0;
        qsizetype length = 0;
        SyntaxStyle style = SyntaxStyle::Keyword;

        friend bool operator==(const Token &, const Token &) = default;
    };

    // Past either limit the block stays plain text: hostile or huge code must not stall a queue.
    struct Budget {
        qsizetype maxLength = 2 * 1024 * 1024;  // UTF-16 units
        std::chrono::microseconds time = std::chrono::seconds(1);  // parse and query together
    };

    CodeHighlighter();
    explicit CodeHighlighter(Budget budget);
    CodeHighlighter(const CodeHighlighter &) = delete;
    CodeHighlighter &operator=(const CodeHighlighter &) = delete;
    ~CodeHighlighter();

    // The tokens of code in a fenced language, or nothing when the block stays uncoloured: a language
    // without a grammar, a configuration that could not be made, a parse without a tree, or a block over
    // the budget. An empty list means nothing matched a coloured capture.
    [[nodiscard]] std::optional<QList<Token>> highlight(const QString &code, QStringView language);
    [[nodiscard]] std::optional<QList<Token>> highlight(const QString &code,
                                                        const HighlightConfiguration &configuration);

    // "ts", "node", "zsh", "jsonl", "golang", … to the grammar's canonical name; other fence languages
    // come back lower-cased.
    [[nodiscard]] static QString canonicalLanguage(QStringView fenceLanguage);
    // The process-wide configuration of a fence language, made on first request; a failure is kept too,
    // so an unsupported language costs one lookup.
    [[nodiscard]] static std::shared_ptr<const HighlightConfiguration> configuration(QStringView fenceLanguage);
    // Makes the configuration of a canonical name with the highlights.scm found in queryFolder; the
    // default folder holds the queries built into the program. Nothing for a name without a grammar, a
    // missing query or one the grammar rejects.
    [[nodiscard]] static std::shared_ptr<const HighlightConfiguration>
    makeConfiguration(QStringView canonicalName, const QString &queryFolder = {});

private:
    struct ParserDeleter {
        void operator()(TSParser *parser) const;
    };
    struct CursorDeleter {
        void operator()(TSQueryCursor *cursor) const;
    };

    Budget m_budget;
    std::unique_ptr<TSParser, ParserDeleter> m_parser;
    std::unique_ptr<TSQueryCursor, CursorDeleter> m_cursor;
};

} // namespace kestrune
