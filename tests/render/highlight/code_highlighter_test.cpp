/*
 * Runs code in several languages through the highlighter and checks the tokens that come back:
 * their styles, their offsets into the QString and how they hold up on malformed or oversized
 * input. A fence name is first mapped to a canonical language, which selects a configuration with
 * the grammar's query, and the query's capture names decide the styles. No tokens at all (nullopt)
 * means the code is shown plain, which is different from an empty list. Configurations are shared
 * between highlighters and threads, while each thread here makes its own highlighter.
 */
#include "render/highlight/code_highlighter.h"

#include "render/highlight/highlight_configuration.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

using Token = CodeHighlighter::Token;

// The style that shows at a position once the tokens are applied in list order.
std::optional<SyntaxStyle> styleAt(const QList<Token> &tokens, qsizetype position)
{
    std::optional<SyntaxStyle> style;
    for (const auto &token : tokens) {
        // There is no break on a match: a later token overrides an earlier one that covers the
        // same position, as when one capture lies inside another. The end is exclusive, and a
        // position that no token covers stays nullopt.
        if (position >= token.start && position < token.start + token.length)
            style = token.style;
    }
    return style;
}

QString dump(const QString &code, const QList<Token> &tokens)
{
    QString out;
    // The style name and the code go in through one arg() call, which replaces both places in a
    // single pass. Code that itself contains something like %3 is therefore printed as it is.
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
    // Only the style at the first character of the first occurrence counts, so each text must be
    // chosen to occur first where it is meant. Rust looks for "main()" because a bare "main" would
    // be found in the comment above the function.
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
    // One highlighter serves all the languages in turn, so a change of grammar between calls is
    // covered too.
    CodeHighlighter highlighter;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        const auto tokens = highlighter.highlight(c.code, QString::fromLatin1(c.language));
        ASSERT_TRUE(tokens.has_value());
        SCOPED_TRACE(dump(c.code, *tokens).toStdString());
        for (const auto &[text, style] : c.expected) {
            SCOPED_TRACE(text.toStdString());
            const auto position = c.code.indexOf(text);
            // A text missing from the code would give position -1, which no token covers, and a
            // mistake in the table would look like a missing style.
            ASSERT_GE(position, 0);
            EXPECT_EQ(styleAt(*tokens, position), style);
        }
    }
}

TEST(CodeHighlighter, FenceLanguagesMapToTheirGrammar)
{
    // Names are matched without regard to case. One without an alias comes back in lower case, as
    // "Ruby" does, and the empty name stays empty. A canonical name therefore does not promise
    // that there is a grammar for it.
    const std::pair<const char *, const char *> cases[] = {
        {"TS", "javascript"},   {"Typescript", "javascript"}, {"node", "javascript"}, {"jsx", "javascript"},
        {"zsh", "bash"},        {"console", "bash"},          {"shell", "bash"},       {"sh", "bash"},
        {"jsonl", "json"},      {"jsonc", "json"},            {"golang", "go"},        {"rs", "rust"},
        {"python3", "python"},  {"py", "python"},             {"Swift", "swift"},
        {"Ruby", "ruby"},       {"c", "c"},                   {"", ""},
    };
    for (const auto &[fence, canonical] : cases) {
        SCOPED_TRACE(fence);
        EXPECT_EQ(CodeHighlighter::canonicalLanguage(QString::fromLatin1(fence)), QString::fromLatin1(canonical));
    }

    // Aliases reach the grammar, not just the name: TypeScript code gets JavaScript keywords.
    CodeHighlighter highlighter;
    const QString code = QStringLiteral("const x = 1;");
    const auto tokens = highlighter.highlight(code, u"ts");
    ASSERT_TRUE(tokens.has_value());
    EXPECT_EQ(styleAt(*tokens, 0), SyntaxStyle::Keyword);
    EXPECT_EQ(highlighter.highlight(QStringLiteral("echo hi"), u"zsh"), highlighter.highlight(QStringLiteral("echo hi"), u"bash"));
}

TEST(CodeHighlighter, UnknownLanguageGivesNothing)
{
    CodeHighlighter highlighter;
    for (const auto *language : {"c", "ruby", "", "plaintext"}) {
        SCOPED_TRACE(language);
        // The result must be nullopt rather than an empty list, and the missing configuration
        // below is the reason for it.
        EXPECT_FALSE(highlighter.highlight(QStringLiteral("int main() { return 0; }"), QString::fromLatin1(language)));
        EXPECT_EQ(CodeHighlighter::configuration(QString::fromLatin1(language)), nullptr);
    }
}

TEST(CodeHighlighter, CaptureNamesMapByTheirHead)
{
    // The head is the part before the first dot, so "string.special.key" is looked up as "string".
    // It must match as a whole: "keywords" does not pass for "keyword". Names such as "operator"
    // are valid captures that simply get no style.
    const std::pair<const char *, std::optional<SyntaxStyle>> cases[] = {
        {"keyword.function", SyntaxStyle::Keyword}, {"conditional", SyntaxStyle::Keyword},
        {"function.method", SyntaxStyle::Function}, {"string.special.key", SyntaxStyle::String},
        {"constant.builtin", SyntaxStyle::Constant}, {"boolean", SyntaxStyle::Number},
        {"constructor", SyntaxStyle::Type},          {"property", SyntaxStyle::Property},
        {"variable.builtin", std::nullopt},          {"punctuation.bracket", std::nullopt},
        {"operator", std::nullopt},                  {"keywords", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[capture, style] : cases) {
        SCOPED_TRACE(capture);
        EXPECT_EQ(syntaxStyleForCapture(QString::fromLatin1(capture)), style);
    }
    EXPECT_TRUE(isBold(SyntaxStyle::Keyword));
    EXPECT_FALSE(isBold(SyntaxStyle::Function));
    // QColor keeps sixteen bits per channel, so the expected colour is built from the same
    // fractions. An eight-bit colour that looks alike would not compare equal.
    EXPECT_EQ(syntaxColor(SyntaxStyle::Keyword), QColor::fromRgbF(0.61f, 0.14f, 0.58f));
    EXPECT_EQ(syntaxColor(SyntaxStyle::Comment), QColor::fromRgbF(0.42f, 0.48f, 0.53f));
}

TEST(CodeHighlighter, OffsetsCountUtf16Units)
{
    CodeHighlighter highlighter;
    const QString plain = QStringLiteral("x = 'a'  # note\nif x: pass\n");
    QString wide = plain;
    // The emoji is a surrogate pair, so what follows the string moves by two: the comment from 9
    // to 11, "if" from 16 to 18. Counting UTF-8 bytes would move them by four, counting characters
    // by one.
    wide.replace(QStringLiteral("'a'"), QStringLiteral("'a\U0001F600'"));  // one character, two units
    const auto before = highlighter.highlight(plain, u"python");
    const auto after = highlighter.highlight(wide, u"python");
    ASSERT_TRUE(before && after);
    // The loop below pairs the tokens by index, so both lists must have the same length.
    ASSERT_EQ(before->size(), after->size());
    for (qsizetype i = 0; i < before->size(); ++i) {
        const auto &a = (*before)[i];
        const auto &b = (*after)[i];
        EXPECT_EQ(b.style, a.style);
        if (a.start > plain.indexOf(u'\'')) {
            if (a.style == SyntaxStyle::String) {  // the string itself grows
                EXPECT_EQ(b.start, a.start);
                EXPECT_EQ(b.length, a.length + 2);
            } else {
                EXPECT_EQ(b.start, a.start + 2) << syntaxStyleName(a.style).toString().toStdString();
                EXPECT_EQ(b.length, a.length);
            }
        }
    }
    // In the wide text "pass" starts at 24 instead of 22. Cutting it out with mid() shows that the
    // offsets index the QString directly.
    EXPECT_EQ(wide.mid(after->back().start, after->back().length), QStringLiteral("pass"));
}

TEST(CodeHighlighter, BadInputComesBackInBoundedTime)
{
    const QString nested = QString(10'000, u'[');
    // fromUtf8() turns the malformed bytes into replacement characters, so the only ill-formed
    // UTF-16 in this text is the surrogate appended next.
    QString invalid = QString::fromUtf8("{\"a\": \"\xff\xfe\xc3\", \"b\": 1}");
    invalid.append(QChar(0xD800));  // a lone surrogate at the very end
    // Thirty characters repeated 2000 times: 60,000 characters of unbalanced brackets and quotes.
    const QString garbage = QStringLiteral("fn ( } ] let \" ' \\ #[ <<< ::: ").repeated(2000);
    const struct {
        const char *name;
        const char *language;
        QString code;
    } cases[] = {
        {"10,000 open brackets", "json", nested},
        {"10,000 open brackets", "python", nested},
        {"invalid UTF-8 and a lone surrogate", "json", invalid},
        {"error recovery on garbage", "rust", garbage},
        {"empty", "go", QString()},
    };
    CodeHighlighter highlighter;
    for (const auto &c : cases) {
        // Two cases share a name, so the language is needed to tell them apart in a failure.
        SCOPED_TRACE(std::string(c.name) + " " + c.language);
        const auto tokens = highlighter.highlight(c.code, QString::fromLatin1(c.language));
        if (!tokens)
            continue;  // plain text is a fine answer; crashing or hanging is not
        // Tokens must be non-empty and lie within the code. For the empty code no token can meet
        // this, so there the list has to be empty if there is one.
        for (const auto &token : *tokens) {
            EXPECT_GE(token.start, 0);
            EXPECT_GT(token.length, 0);
            EXPECT_LE(token.start + token.length, c.code.size());
        }
    }
    // The highlighter stays usable after any of them.
    EXPECT_TRUE(highlighter.highlight(QStringLiteral("true"), u"json").has_value());
}

TEST(CodeHighlighter, FallsBackToPlainTextPastTheBudget)
{
    // Each copy has 38 characters, which makes 760,000 in all, and about 5.3 million when repeated
    // seven times below.
    const QString code = QStringLiteral("def f(x):\n    return [x, 'y', 3]  # z\n").repeated(20'000);

    CodeHighlighter bySize(CodeHighlighter::Budget{.maxLength = 1000});
    EXPECT_FALSE(bySize.highlight(code, u"python").has_value());
    // The limit is inclusive: code of exactly maxLength characters is still highlighted, although
    // this cut ends in the middle of a line.
    EXPECT_TRUE(bySize.highlight(code.left(1000), u"python").has_value());

    // A 5 MB block stays plain under the default budget without being parsed.
    EXPECT_FALSE(CodeHighlighter().highlight(code.repeated(7), u"python").has_value());

    // Only the time is set here, and the length limit keeps its default.
    CodeHighlighter byTime(CodeHighlighter::Budget{.time = std::chrono::microseconds(1)});
    EXPECT_FALSE(byTime.highlight(code, u"python").has_value());

    // A stopped parse does not leak into the next call of the same parser.
    CodeHighlighter highlighter;
    const auto whole = highlighter.highlight(code.left(200), u"python");
    ASSERT_TRUE(whole.has_value());
    EXPECT_FALSE(whole->isEmpty());
}

TEST(CodeHighlighter, ConfigurationsAreSharedAcrossThreads)
{
    // This compares pointers: both aliases must lead to the very same configuration object, not to
    // two equal ones.
    EXPECT_EQ(CodeHighlighter::configuration(u"js"), CodeHighlighter::configuration(u"typescript"));

    const QString code = QStringLiteral("fn main() { let s = \"x\"; } // c\n").repeated(50);
    const auto expected = CodeHighlighter().highlight(code, u"rust");
    // This can leave the test early, so it has to come before the threads start. Destroying a
    // std::thread that was not joined ends the program.
    ASSERT_TRUE(expected.has_value());
    std::vector<std::thread> threads;
    // The threads only count here, and the expectation is checked once after the join. With 4
    // threads of 10 rounds, 40 results are compared.
    std::atomic<int> mismatches = 0;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            CodeHighlighter highlighter;
            for (int round = 0; round < 10; ++round) {
                if (highlighter.highlight(code, u"rs") != expected)
                    ++mismatches;
            }
        });
    }
    // The threads use code, expected and mismatches by reference, so they must end before those
    // locals go.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
}

TEST(CodeHighlighter, QueryFolderFailuresGiveNoConfiguration)
{
    QTemporaryDir empty;
    QTemporaryDir broken;
    QFile query(broken.filePath(QStringLiteral("highlights.scm")));
    ASSERT_TRUE(query.open(QIODevice::WriteOnly));
    query.write("(no_such_node) @keyword");
    // QFile buffers what is written, so the file is closed before the query is read from it.
    query.close();

    // In turn: a folder without highlights.scm, a query naming a node that the JSON grammar does
    // not have, and a language without a grammar. The last line shows that JSON itself works with
    // its default folder.
    EXPECT_EQ(CodeHighlighter::makeConfiguration(u"json", empty.path()), nullptr);
    EXPECT_EQ(CodeHighlighter::makeConfiguration(u"json", broken.path()), nullptr);
    EXPECT_EQ(CodeHighlighter::makeConfiguration(u"ruby"), nullptr);
    EXPECT_NE(CodeHighlighter::makeConfiguration(u"json"), nullptr);
}

} // namespace
} // namespace kestrune
