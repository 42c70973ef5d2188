#include "render/highlight/code_highlighter.h"

#include "render/highlight/highlight_configuration.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace kestrune {
namespace {

using Token = CodeHighlighter::Token;

// The style that shows at a position once the tokens are applied in list order.
std::optional<SyntaxStyle> styleAt(const QList<Token> &tokens, qsizetype position)
{
    std::optional<SyntaxStyle> style;
    for (const auto &token : tokens) {
        if (position >= token.start && position < token.start + token.length)
            style = token.style;
    }
    return style;
}

QString dump(const QString &code, const QList<Token> &tokens)
{
    QString out;
    for (const auto &token : tokens)
        out += QStringLiteral("%1 %2 [%3]\n").arg(token.start).arg(syntaxStyleName(token.style), code.mid(token.start, token.length));
    return out;
}

TEST(CodeHighlighter, EachLanguageColoursKeywordStringAndComment)
{
    struct Case {
        const char *language;
        QString code;
        std::vector<std::pair<QString, SyntaxStyle>> expected;  // first occurrence of the text -> style
    };
    const Case cases[] = {
        {"python", "def greet(name):\n    # say hello\n    return \"hi \" + name\n",
         {{"def", SyntaxStyle::Keyword}, {"return", SyntaxStyle::Keyword}, {"\"hi", SyntaxStyle::String},
          {"# say", SyntaxStyle::Comment}, {"greet", SyntaxStyle::Function}}},
        {"javascript", "// entry\nconst answer = 'yes';\nfunction run() { return 42; }\n",
         {{"const", SyntaxStyle::Keyword}, {"'yes'", SyntaxStyle::String}, {"// entry", SyntaxStyle::Comment},
          {"42", SyntaxStyle::Number}, {"run", SyntaxStyle::Function}}},
        {"rust", "// main\nfn main() {\n    let s = \"text\";\n}\n",
         {{"fn", SyntaxStyle::Keyword}, {"let", SyntaxStyle::Keyword}, {"\"text\"", SyntaxStyle::String},
          {"// main", SyntaxStyle::Comment}, {"main()", SyntaxStyle::Function}}},
        {"go", "package main\n// say\nfunc main() { fmt.Println(\"hi\") }\n",
         {{"package", SyntaxStyle::Keyword}, {"func", SyntaxStyle::Keyword}, {"\"hi\"", SyntaxStyle::String},
          {"// say", SyntaxStyle::Comment}}},
        {"swift", "// note\nlet greeting = \"hello\"\nfunc run() -> Int { return 1 }\n",
         {{"let", SyntaxStyle::Keyword}, {"func", SyntaxStyle::Keyword}, {"\"hello", SyntaxStyle::String},
          {"// note", SyntaxStyle::Comment}, {"Int", SyntaxStyle::Type}}},
        {"bash", "# list files\nif [ -d \"$HOME\" ]; then\n  echo 'found'\nfi\n",
         {{"if", SyntaxStyle::Keyword}, {"then", SyntaxStyle::Keyword}, {"'found'", SyntaxStyle::String},
          {"# list", SyntaxStyle::Comment}, {"echo", SyntaxStyle::Function}}},
        // JSON has no keywords: its literals are constants.
        {"json", "{\n  // settings\n  \"key\": \"value\", \"on\": true, \"n\": 12\n}\n",
         {{"\"key\"", SyntaxStyle::String}, {"\"value\"", SyntaxStyle::String}, {"// settings", SyntaxStyle::Comment},
          {"true", SyntaxStyle::Constant}, {"12", SyntaxStyle::Number}}},
    };
    CodeHighlighter highlighter;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        const auto tokens = highlighter.highlight(c.code, QString::fromLatin1(c.language));
        ASSERT_TRUE(tokens.has_value());
        SCOPED_TRACE(dump(c.code, *tokens).toStdString());
        for (const auto &[text, style] : c.expected) {
            SCOPED_TRACE(text.toStdString());
            const auto position = c.code.indexOf(text);
            ASSERT_GE(position, 0);
            EXPECT_EQ(styleAt(*tokens, position), style);
        }
    }
}

} // namespace
} // namespace kestrune
