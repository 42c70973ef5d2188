#include "render/highlight/code_highlighter.h"

#include "render/highlight/highlight_configuration.h"

#include <QFile>

#include <tree_sitter/api.h>

#include <array>
#include <mutex>

extern "C" {
const TSLanguage *tree_sitter_swift();
const TSLanguage *tree_sitter_python();
const TSLanguage *tree_sitter_javascript();
const TSLanguage *tree_sitter_json();
const TSLanguage *tree_sitter_bash();
const TSLanguage *tree_sitter_rust();
const TSLanguage *tree_sitter_go();
}

namespace kestrune {

namespace {

struct Grammar {
    QStringView canonicalName;
    const TSLanguage *(*language)();
};

constexpr std::array kGrammars{
    Grammar{u"swift", tree_sitter_swift},
    Grammar{u"python", tree_sitter_python},
    Grammar{u"javascript", tree_sitter_javascript},
    Grammar{u"json", tree_sitter_json},
    Grammar{u"bash", tree_sitter_bash},
    Grammar{u"rust", tree_sitter_rust},
    Grammar{u"go", tree_sitter_go},
};

struct Alias {
    QStringView fenceLanguage;
    QStringView canonicalName;
};

constexpr std::array kAliases{
    Alias{u"js", u"javascript"},   Alias{u"jsx", u"javascript"},   Alias{u"javascript", u"javascript"},
    Alias{u"node", u"javascript"}, Alias{u"ts", u"javascript"},    Alias{u"tsx", u"javascript"},
    Alias{u"typescript", u"javascript"},
    Alias{u"py", u"python"},       Alias{u"python", u"python"},    Alias{u"python3", u"python"},
    Alias{u"sh", u"bash"},         Alias{u"shell", u"bash"},       Alias{u"zsh", u"bash"},
    Alias{u"bash", u"bash"},       Alias{u"console", u"bash"},
    Alias{u"rs", u"rust"},         Alias{u"rust", u"rust"},
    Alias{u"go", u"go"},           Alias{u"golang", u"go"},
    Alias{u"json", u"json"},       Alias{u"jsonc", u"json"},       Alias{u"jsonl", u"json"},
    Alias{u"swift", u"swift"},
};

const Grammar *grammarNamed(QStringView canonicalName)
{
    for (const auto &grammar : kGrammars) {
        if (grammar.canonicalName == canonicalName)
            return &grammar;
    }
    return nullptr;
}

// One slot per grammar: each configuration is made at most once per process, and reading it afterwards
// takes no lock.
struct ConfigurationSlot {
    std::once_flag once;
    std::shared_ptr<const HighlightConfiguration> configuration;
};

std::array<ConfigurationSlot, kGrammars.size()> &configurationSlots()
{
    static std::array<ConfigurationSlot, kGrammars.size()> table;
    return table;
}

// How often the capture loop looks at the clock: rarely enough to cost nothing, often enough to stop soon.
constexpr int kCapturesPerClockCheck = 512;
// In-progress matches a query cursor keeps; deeply nested code would otherwise grow them without end.
constexpr uint32_t kQueryMatchLimit = 1024;

using Clock = std::chrono::steady_clock;

// Appends the styled captures of the query over node; false when the deadline passed on the way.
bool runQuery(TSQueryCursor *cursor, TSNode node, const QString &code, const HighlightConfiguration &configuration,
              QList<CodeHighlighter::Token> &tokens, Clock::time_point deadline)
{
    ts_query_cursor_exec(cursor, configuration.query(), node);
    const auto &predicates = configuration.predicates();
    const QStringView text(code);
    TSQueryMatch match;
    uint32_t captureIndex = 0;
    uint32_t acceptedMatch = UINT32_MAX;  // the match whose predicates held last: its other captures follow
    int untilClockCheck = kCapturesPerClockCheck;
    while (ts_query_cursor_next_capture(cursor, &match, &captureIndex)) {
        if (--untilClockCheck == 0) {
            if (Clock::now() > deadline)
                return false;
            untilClockCheck = kCapturesPerClockCheck;
        }
        const auto &capture = match.captures[captureIndex];
        const auto style = configuration.captureStyle(capture.index);
        if (!style)
            continue;
        if (match.id != acceptedMatch) {
            if (!predicates.hold(match, text)) {
                ts_query_cursor_remove_match(cursor, match.id);
                continue;
            }
            acceptedMatch = match.id;
        }
        const auto start = qsizetype(ts_node_start_byte(capture.node) / 2);
        const auto end = std::min(qsizetype(ts_node_end_byte(capture.node) / 2), code.size());
        if (end > start)
            tokens.append(CodeHighlighter::Token{start, end - start, *style});
    }
    return true;
}

} // namespace

void CodeHighlighter::ParserDeleter::operator()(TSParser *parser) const
{
    ts_parser_delete(parser);
}

void CodeHighlighter::CursorDeleter::operator()(TSQueryCursor *cursor) const
{
    ts_query_cursor_delete(cursor);
}

CodeHighlighter::CodeHighlighter() : CodeHighlighter(Budget{}) {}

CodeHighlighter::CodeHighlighter(Budget budget)
    : m_budget(budget), m_parser(ts_parser_new()), m_cursor(ts_query_cursor_new())
{
    ts_query_cursor_set_match_limit(m_cursor.get(), kQueryMatchLimit);
}

CodeHighlighter::~CodeHighlighter() = default;

QString CodeHighlighter::canonicalLanguage(QStringView fenceLanguage)
{
    auto lowered = fenceLanguage.toString().toLower();
    for (const auto &alias : kAliases) {
        if (alias.fenceLanguage == lowered)
            return alias.canonicalName.toString();
    }
    return lowered;
}

std::shared_ptr<const HighlightConfiguration> CodeHighlighter::configuration(QStringView fenceLanguage)
{
    const auto *grammar = grammarNamed(canonicalLanguage(fenceLanguage));
    if (!grammar)
        return nullptr;
    auto &slot = configurationSlots()[std::size_t(grammar - kGrammars.data())];
    std::call_once(slot.once, [&] { slot.configuration = makeConfiguration(grammar->canonicalName); });
    return slot.configuration;
}

std::shared_ptr<const HighlightConfiguration> CodeHighlighter::makeConfiguration(QStringView canonicalName,
                                                                                 const QString &queryFolder)
{
    const auto *grammar = grammarNamed(canonicalName);
    if (!grammar)
        return nullptr;
    const auto folder = queryFolder.isEmpty()
        ? QStringLiteral(":/kestrune/highlight/%1").arg(grammar->canonicalName)
        : queryFolder;
    QFile file(folder + QStringLiteral("/highlights.scm"));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const auto source = file.readAll();
    QString error;
    auto configuration = HighlightConfiguration::make(grammar->language(), source, &error);
    if (!configuration)
        qWarning("highlight: no %s highlighting: %s", qUtf8Printable(canonicalName.toString()), qUtf8Printable(error));
    return configuration;
}

std::optional<QList<CodeHighlighter::Token>> CodeHighlighter::highlight(const QString &code, QStringView language)
{
    const auto configuration = CodeHighlighter::configuration(language);
    if (!configuration)
        return std::nullopt;
    return highlight(code, *configuration);
}

std::optional<QList<CodeHighlighter::Token>> CodeHighlighter::highlight(const QString &code,
                                                                        const HighlightConfiguration &configuration)
{
    if (code.size() > m_budget.maxLength)
        return std::nullopt;
    const auto deadline = Clock::now() + m_budget.time;

    auto *parser = m_parser.get();
    if (!ts_parser_set_language(parser, configuration.language()))
        return std::nullopt;
    // Zero would mean "no limit" to the runtime.
    ts_parser_set_timeout_micros(parser, std::max<uint64_t>(1, uint64_t(m_budget.time.count())));
    // The runtime decodes UTF-16 in native byte order, so offsets come back as twice the QString index.
    // QString keeps a terminating zero after its data, which the decoder may peek at after a lone
    // leading surrogate at the very end.
    const std::unique_ptr<TSTree, decltype(&ts_tree_delete)> tree(
        ts_parser_parse_string_encoding(parser, nullptr, reinterpret_cast<const char *>(code.utf16()),
                                        uint32_t(code.size() * 2), TSInputEncodingUTF16),
        &ts_tree_delete);
    if (!tree) {
        // A parse stopped by the timeout would otherwise resume on the next call.
        ts_parser_reset(parser);
        return std::nullopt;
    }
    const auto root = ts_tree_root_node(tree.get());
    if (ts_node_is_null(root))
        return std::nullopt;

    // The query runs over each top-level node on its own. Over a whole long file the runtime's capture
    // cursor can take quadratic time (a script of 1 MB cut off inside a loop took seconds where its
    // statements one by one take a tenth of that), and highlights never depend on the root itself or on
    // its children's order.
    QList<Token> tokens;
    TSTreeCursor topLevel = ts_tree_cursor_new(root);
    const std::unique_ptr<TSTreeCursor, decltype(&ts_tree_cursor_delete)> topLevelGuard(&topLevel,
                                                                                         &ts_tree_cursor_delete);
    if (!ts_tree_cursor_goto_first_child(&topLevel)) {
        if (!runQuery(m_cursor.get(), root, code, configuration, tokens, deadline))
            return std::nullopt;
        return tokens;
    }
    do {
        if (!runQuery(m_cursor.get(), ts_tree_cursor_current_node(&topLevel), code, configuration, tokens, deadline)
            || Clock::now() > deadline)
            return std::nullopt;
    } while (ts_tree_cursor_goto_next_sibling(&topLevel));
    return tokens;
}

} // namespace kestrune
