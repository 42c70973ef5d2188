#include "render/markdown_renderer.h"

#include "render/chat_font_settings.h"
#include "render/link_policy.h"
#include "render/math_rendering.h"
#include "render/table_view.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QFontMetricsF>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <functional>
#include <memory>
#include <mutex>

// Node types of the table and strikethrough extensions; set when the extensions are registered.
extern "C" {
extern CMARK_GFM_EXTENSIONS_EXPORT cmark_node_type CMARK_NODE_TABLE;
extern CMARK_GFM_EXTENSIONS_EXPORT cmark_node_type CMARK_NODE_TABLE_ROW;
extern CMARK_GFM_EXTENSIONS_EXPORT cmark_node_type CMARK_NODE_TABLE_CELL;
extern CMARK_GFM_EXTENSIONS_EXPORT cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace kestrune {

namespace {

constexpr qsizetype kLeadingTagWindow = 48;
constexpr qreal kParagraphSpacing = 9;
constexpr qreal kLineSpacing = 1.5;
constexpr qreal kHeadingSpacingBefore = 6;
constexpr qreal kQuoteIndent = 12;
constexpr qreal kListIndent = 16;
constexpr qreal kNestedTableSpacingBefore = 2;
constexpr qreal kSyntheticObliqueness = 0.15;
constexpr char16_t kThinSpace = u'\u2009';
constexpr int kMaximumNesting = 200;

// What decides the attributes of text in the walk.
struct StyleState {
    int bold, italic, strike, heading, quote, list, link;
    bool code;
    bool operator==(const StyleState &) const = default;
};

// The fonts of one rendering, derived once from the current typography, and the attributes made so far.
struct Fonts {
    explicit Fonts(ChatFontSettings::Typography current) : typography(std::move(current))
    {
        using Weight = ChatFontSettings::Weight;
        const auto family = typography.family;
        const double size = typography.size;
        body = typography.bodyFont;
        bold = ChatFontSettings::bodyFont(family, size, Weight::Semibold);
        largeHeading = ChatFontSettings::bodyFont(family, size + 2, Weight::Semibold);
        medium = ChatFontSettings::bodyFont(family, size, Weight::Medium);
        for (const auto &[upright, slanted] : {std::pair{&body, &italic}, std::pair{&bold, &boldItalic},
                                               std::pair{&largeHeading, &largeHeadingItalic}}) {
            *slanted = *upright;
            slanted->setItalic(true);
        }
        // Inline code is padded by a thin space each side; half of each is taken back by kerning.
        thinSpaceKern = -QFontMetricsF(typography.codeFont).horizontalAdvance(QChar(kThinSpace)) / 2;
    }

    ChatFontSettings::Typography typography;
    QFont body, bold, italic, boldItalic, largeHeading, largeHeadingItalic, medium;
    qreal thinSpaceKern = 0;
    // Attributes by style state (outside links), shared by every block of the message: a message uses
    // only a handful of styles.
    mutable std::vector<std::pair<StyleState, SharedAttributes>> attributeCache;
};

struct Formulas {
    QStringList displays;
    QStringList inlines;
};

QString fromUtf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

QString withoutTrailingNewlines(QString text)
{
    while (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

QString formatMarkdown(cmark_node *node)
{
    cmark_mem *mem = cmark_get_default_mem_allocator();
    char *formatted = cmark_render_commonmark_with_mem(node, CMARK_OPT_DEFAULT, 0, mem);
    QString text = withoutTrailingNewlines(fromUtf8(formatted));
    mem->free(formatted);
    return text;
}

// Alternative text of an image: the text of its descendants.
void appendPlainText(cmark_node *node, QString &out)
{
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        const cmark_node_type type = cmark_node_get_type(child);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE)
            out += fromUtf8(cmark_node_get_literal(child));
        else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK)
            out += u' ';
        else
            appendPlainText(child, out);
    }
}

using TableMaker = std::function<TableBlock(cmark_node *)>;

// Walks one block node and everything below it, appending its rendering to out. Holds the style state of
// the walk; every container raises its counter around its children.
class InlineRenderer {
public:
    InlineRenderer(const Fonts &fonts, const Formulas &formulas, AttributedTextBuilder &out,
                   const TableMaker *tableMaker)
        : m_fonts(fonts), m_formulas(formulas), m_out(out), m_tableMaker(tableMaker)
    {
    }

    int boldDepth = 0;

    void render(cmark_node *node);
    void renderChildren(cmark_node *node, QStringView separator);

private:
    void renderNode(cmark_node *node);
    void renderFlat(cmark_node *node);
    [[nodiscard]] const QFont &font() const;
    [[nodiscard]] ParagraphStyle paragraphStyle() const;
    // The attributes for the current state, shared by every run made in that state; made again only when
    // the state has changed since the last call.
    [[nodiscard]] const SharedAttributes &attributes() const;
    [[nodiscard]] TextAttributes makeAttributes() const;
    void append(QStringView text) { m_out.append(text, attributes()); }
    void appendLiteral(cmark_node *node)
    {
        const char *literal = cmark_node_get_literal(node);
        m_out.appendUtf8(literal ? std::string_view(literal) : std::string_view(), attributes());
    }
    void renderLink(cmark_node *node);
    void renderInlineCode(cmark_node *node);
    void renderList(cmark_node *node);
    void renderNestedTable(cmark_node *node);

    const Fonts &m_fonts;
    const Formulas &m_formulas;
    AttributedTextBuilder &m_out;
    const TableMaker *m_tableMaker;

    int m_italicDepth = 0;
    int m_strikeDepth = 0;
    bool m_codeSpan = false;
    int m_headingLevel = 0;
    int m_quoteDepth = 0;
    int m_listDepth = 0;
    int m_nesting = 0; // nodes being rendered, to bound the recursion
    std::optional<QUrl> m_link;
    QString m_linkToolTip;
    int m_linkGeneration = 0; // changes with every link entered or left

    using State = StyleState;
    [[nodiscard]] State state() const
    {
        return {boldDepth, m_italicDepth, m_strikeDepth, m_headingLevel, m_quoteDepth, m_listDepth, m_linkGeneration, m_codeSpan};
    }
    mutable std::optional<State> m_cachedState;
    SharedAttributes m_kernedCode;
    State m_kernedCodeState{};
    mutable SharedAttributes m_cachedAttributes;
};

const QFont &InlineRenderer::font() const
{
    if (m_codeSpan)
        return m_fonts.typography.codeFont;
    const bool italic = m_italicDepth > 0;
    if (m_headingLevel == 0) {
        if (boldDepth > 0)
            return italic ? m_fonts.boldItalic : m_fonts.bold;
        return italic ? m_fonts.italic : m_fonts.body;
    }
    if (m_headingLevel <= 2)
        return italic ? m_fonts.largeHeadingItalic : m_fonts.largeHeading;
    return italic ? m_fonts.boldItalic : m_fonts.bold;
}

ParagraphStyle InlineRenderer::paragraphStyle() const
{
    ParagraphStyle style;
    style.paragraphSpacing = kParagraphSpacing;
    style.lineSpacing = kLineSpacing;
    style.headIndent = kQuoteIndent * m_quoteDepth + kListIndent * m_listDepth;
    style.firstLineHeadIndent = style.headIndent;
    if (m_headingLevel > 0)
        style.paragraphSpacingBefore = kHeadingSpacingBefore;
    return style;
}

const SharedAttributes &InlineRenderer::attributes() const
{
    const State current = state();
    if (m_cachedState == current)
        return m_cachedAttributes;
    m_cachedState = current;
    // Link attributes depend on the destination, so they are not shared beyond this walk.
    const bool shareable = !m_link && m_linkToolTip.isEmpty();
    if (shareable) {
        for (const auto &[state, attributes] : m_fonts.attributeCache) {
            if (state.bold == current.bold && state.italic == current.italic && state.strike == current.strike
                && state.heading == current.heading && state.quote == current.quote && state.list == current.list
                && state.code == current.code) {
                m_cachedAttributes = attributes;
                return m_cachedAttributes;
            }
        }
    }
    m_cachedAttributes = shareAttributes(makeAttributes());
    if (shareable)
        m_fonts.attributeCache.emplace_back(current, m_cachedAttributes);
    return m_cachedAttributes;
}

TextAttributes InlineRenderer::makeAttributes() const
{
    TextAttributes attributes;
    attributes.font = font();
    attributes.paragraphStyle = paragraphStyle();
    attributes.foreground = TextColor{m_quoteDepth > 0 ? ColorRole::SecondaryLabel : ColorRole::Label};
    // Text fonts are asked for in italic above; only the code font stays upright and is slanted instead.
    if (m_italicDepth > 0 && m_codeSpan)
        attributes.obliqueness = kSyntheticObliqueness;
    attributes.codeInline = m_codeSpan;
    attributes.strikethrough = m_strikeDepth > 0;
    if (m_link) {
        attributes.link = m_link;
        attributes.foreground = TextColor{ColorRole::Link};
    }
    attributes.toolTip = m_linkToolTip;
    return attributes;
}

void InlineRenderer::renderChildren(cmark_node *node, QStringView separator)
{
    const qsizetype start = m_out.length();
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        const qsizetype before = m_out.length();
        render(child);
        if (m_out.length() > before && before > start && !separator.isEmpty())
            m_out.replace(before, 0, AttributedText(separator.toString(), attributes()));
    }
}

void InlineRenderer::render(cmark_node *node)
{
    // Transcripts are outside input: thousands of nested quotes or lists must not exhaust the stack of a
    // render thread. Below a sane depth the rest is shown as its plain text, walked without recursion.
    if (m_nesting >= kMaximumNesting) {
        renderFlat(node);
        return;
    }
    ++m_nesting;
    renderNode(node);
    --m_nesting;
}

void InlineRenderer::renderFlat(cmark_node *node)
{
    cmark_iter *iterator = cmark_iter_new(node);
    for (cmark_event_type event = cmark_iter_next(iterator); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iterator)) {
        if (event != CMARK_EVENT_ENTER)
            continue;
        cmark_node *current = cmark_iter_get_node(iterator);
        switch (cmark_node_get_type(current)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_HTML_BLOCK:
            appendLiteral(current);
            break;
        case CMARK_NODE_SOFTBREAK:
            append(u" ");
            break;
        case CMARK_NODE_LINEBREAK:
            append(u"\n");
            break;
        default:
            break;
        }
    }
    cmark_iter_free(iterator);
}

void InlineRenderer::renderNode(cmark_node *node)
{
    const cmark_node_type type = cmark_node_get_type(node);
    switch (type) {
    case CMARK_NODE_HEADING:
        m_headingLevel = cmark_node_get_heading_level(node);
        renderChildren(node, {});
        m_headingLevel = 0;
        return;
    case CMARK_NODE_BLOCK_QUOTE:
        ++m_quoteDepth;
        renderChildren(node, u"\n");
        --m_quoteDepth;
        return;
    case CMARK_NODE_EMPH:
        ++m_italicDepth;
        renderChildren(node, {});
        --m_italicDepth;
        return;
    case CMARK_NODE_STRONG:
        ++boldDepth;
        renderChildren(node, {});
        --boldDepth;
        return;
    case CMARK_NODE_LINK:
        renderLink(node);
        return;
    case CMARK_NODE_TEXT:
        appendLiteral(node);
        return;
    case CMARK_NODE_SOFTBREAK:
        append(u" ");
        return;
    case CMARK_NODE_LINEBREAK:
        append(u"\n");
        return;
    case CMARK_NODE_HTML_INLINE:
        appendLiteral(node);
        return;
    case CMARK_NODE_CODE:
        renderInlineCode(node);
        return;
    case CMARK_NODE_IMAGE: {
        QString alternative;
        appendPlainText(node, alternative);
        append(QStringLiteral(u"\U0001F5BC ") + (alternative.isEmpty() ? QStringLiteral("[image]") : alternative));
        return;
    }
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_HTML_BLOCK: {
        TextAttributes attributes;
        attributes.font = m_fonts.typography.codeFont;
        attributes.foreground = TextColor{ColorRole::Label};
        const QString literal = withoutTrailingNewlines(fromUtf8(cmark_node_get_literal(node)));
        // Formulas inside code show as typed.
        m_out.append(restoreMathSource(literal, m_formulas.displays, m_formulas.inlines), attributes);
        return;
    }
    case CMARK_NODE_THEMATIC_BREAK: {
        // Box-drawing lines of the bundled code font join into one unbroken rule whatever family the body
        // text has; the body families have no glyph that joins (U+23AF is in none of them).
        TextAttributes attributes;
        attributes.font = m_fonts.typography.codeFont;
        attributes.foreground = TextColor{ColorRole::TertiaryLabel};
        m_out.append(u"\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500", attributes);
        return;
    }
    case CMARK_NODE_LIST:
        renderList(node);
        return;
    default:
        break;
    }
    if (type == CMARK_NODE_STRIKETHROUGH) {
        ++m_strikeDepth;
        renderChildren(node, {});
        --m_strikeDepth;
    } else if (type == CMARK_NODE_TABLE) {
        renderNestedTable(node);
    } else {
        renderChildren(node, {});
    }
}

void InlineRenderer::renderLink(cmark_node *node)
{
    const QString destination = fromUtf8(cmark_node_get_url(node));
    std::optional<QUrl> link;
    QString toolTip;
    if (!destination.isEmpty()) {
        const QUrl url(destination, QUrl::StrictMode);
        // Transcript text is outside input: a destination that may not be opened stays text, and the
        // tool tip tells the reader where it pointed.
        if (url.isValid() && isOpenableLink(url))
            link = url;
        else
            toolTip = destination;
    }
    const auto outerLink = std::exchange(m_link, link);
    const QString outerToolTip = std::exchange(m_linkToolTip, toolTip);
    ++m_linkGeneration;
    renderChildren(node, {});
    m_link = outerLink;
    m_linkToolTip = outerToolTip;
    ++m_linkGeneration;
}

void InlineRenderer::renderInlineCode(cmark_node *node)
{
    m_codeSpan = true;
    // The thin spaces around the code take back half their width each through kerning.
    if (!m_kernedCode || m_kernedCodeState != state()) {
        TextAttributes kerned = *attributes();
        kerned.kern = m_fonts.thinSpaceKern;
        m_kernedCode = shareAttributes(std::move(kerned));
        m_kernedCodeState = state();
    }
    const QChar thinSpace(kThinSpace);
    m_out.append(QStringView(&thinSpace, 1), m_kernedCode);
    appendLiteral(node);
    m_out.append(QStringView(&thinSpace, 1), m_kernedCode);
    m_codeSpan = false;
}

void InlineRenderer::renderList(cmark_node *node)
{
    ++m_listDepth;
    const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
    const int first = cmark_node_get_list_start(node);
    const qsizetype listStart = m_out.length();
    int position = 0;
    for (cmark_node *item = cmark_node_first_child(node); item; item = cmark_node_next(item), ++position) {
        const qsizetype before = m_out.length();
        renderChildren(item, u"\n");
        if (m_out.length() == before)
            continue;
        QString prefix;
        if (before > listStart)
            prefix = QStringLiteral("\n");
        prefix += ordered ? QString::number(qint64(first) + position) + QStringLiteral(".  ") : QStringLiteral(u"\u2022  ");
        m_out.replace(before, 0, AttributedText(prefix, attributes()));
    }
    --m_listDepth;
}

void InlineRenderer::renderNestedTable(cmark_node *node)
{
    if (!m_tableMaker) {
        // Inside a table cell: a table cannot nest in another, so it shows as its Markdown.
        TextAttributes attributes;
        attributes.font = m_fonts.typography.codeFont;
        attributes.foreground = TextColor{ColorRole::Label};
        m_out.append(restoreMathSource(formatMarkdown(node), m_formulas.displays, m_formulas.inlines), attributes);
        return;
    }
    TextAttributes attributes = makeAttributes();
    attributes.paragraphStyle->paragraphSpacingBefore = kNestedTableSpacingBefore;
    attributes.attachment = std::make_shared<TableAttachment>((*m_tableMaker)(node));
    m_out.append(QStringView(&kAttachmentCharacter, 1), attributes);
}

Qt::Alignment columnAlignment(const std::vector<Qt::Alignment> &alignments, std::size_t column)
{
    return column < alignments.size() ? alignments[column] : Qt::AlignLeft;
}

std::vector<AttributedText> renderCells(cmark_node *row, bool header, const std::vector<Qt::Alignment> &alignments,
                                        const Fonts &fonts, const Formulas &formulas)
{
    std::vector<AttributedText> cells;
    AttributedTextBuilder cell;
    std::size_t column = 0;
    for (cmark_node *node = cmark_node_first_child(row); node; node = cmark_node_next(node), ++column) {
        InlineRenderer renderer(fonts, formulas, cell, nullptr);
        renderer.boldDepth = header ? 1 : 0;
        renderer.renderChildren(node, {});
        // Formulas are not typeset inside tables.
        restoreMathSource(cell, formulas.displays, formulas.inlines);
        const Qt::Alignment alignment = columnAlignment(alignments, column);
        if (alignment != Qt::AlignLeft && !cell.isEmpty()) {
            cell.updateAttributes(0, cell.length(), [alignment](TextAttributes &attributes) {
                if (attributes.paragraphStyle)
                    attributes.paragraphStyle->alignment = alignment;
            });
        }
        cells.push_back(cell.take());
    }
    return cells;
}

// How a cell was written, for the span syntax.
enum class CellMark { Content, AdjacentBars, Caret };

CellMark cellMark(cmark_node *cell)
{
    // The parser places a cell with nothing between its bars so that it ends before it starts; the cells it
    // adds to short rows have no place at all.
    const int start = cmark_node_get_start_column(cell);
    if (start > 0 && cmark_node_get_end_column(cell) < start)
        return CellMark::AdjacentBars;
    // A caret written as such, one column wide: an escaped one ("\^") is two.
    cmark_node *only = cmark_node_first_child(cell);
    if (only && !cmark_node_next(only) && cmark_node_get_type(only) == CMARK_NODE_TEXT
        && qstrcmp(cmark_node_get_literal(only), "^") == 0
        && cmark_node_get_start_column(only) == cmark_node_get_end_column(only))
        return CellMark::Caret;
    return CellMark::Content;
}

// Spans from the marks of each row (the header first): two adjacent bars widen the cell before them by a
// column; a caret alone continues the body cell above it, with every column that cell covers, when the
// caret's neighbours there are marks too. A mark that cannot join anything stays a cell of its own.
// Covered cells lose their text.
void applyCellSpans(TableBlock &table, const std::vector<std::vector<CellMark>> &marks)
{
    struct Owner {
        qsizetype index = -1;
        std::size_t row = 0;
        std::size_t column = 0;
    };
    std::vector<TableBlock::CellSpan> spans;
    std::vector<std::vector<Owner>> owners(marks.size());
    std::vector<AttributedText *> texts;
    for (AttributedText &cell : table.header)
        texts.push_back(&cell);
    for (auto &row : table.rows) {
        for (AttributedText &cell : row)
            texts.push_back(&cell);
    }
    spans.resize(texts.size());
    const auto ownerAt = [&](std::size_t row, std::size_t column) {
        return column < owners[row].size() ? owners[row][column] : Owner{};
    };
    const auto covers = [&](const Owner &owner, std::size_t row, std::size_t column) {
        if (owner.index < 0)
            return false;
        const auto &span = spans[std::size_t(owner.index)];
        return row < owner.row + std::size_t(span.rows) && column >= owner.column
            && column < owner.column + std::size_t(span.columns);
    };
    bool spanned = false;
    qsizetype index = 0;
    for (std::size_t r = 0; r < marks.size(); ++r) {
        for (std::size_t c = 0; c < marks[r].size(); ++c, ++index) {
            Owner owner{index, r, c};
            if (marks[r][c] == CellMark::AdjacentBars && c > 0) {
                const Owner before = ownerAt(r, c - 1);
                if (before.index >= 0 && before.row == r && spans[std::size_t(before.index)].rows == 1) {
                    ++spans[std::size_t(before.index)].columns;
                    owner = before;
                } else if (covers(before, r, c)) {
                    owner = before;
                }
            } else if (marks[r][c] == CellMark::Caret && r >= 2) {
                const Owner above = ownerAt(r - 1, c);
                if (above.index >= 0 && above.column == c) {
                    const int columns = spans[std::size_t(above.index)].columns;
                    bool fits = true;
                    for (std::size_t k = 1; k < std::size_t(columns); ++k)
                        fits = fits && c + k < marks[r].size() && marks[r][c + k] != CellMark::Content;
                    if (fits) {
                        spans[std::size_t(above.index)].rows = int(r - above.row + 1);
                        owner = above;
                    }
                }
            }
            owners[r].push_back(owner);
            if (owner.index != index) {
                spans[std::size_t(index)] = {0, 0};
                *texts[std::size_t(index)] = AttributedText();
                spanned = true;
            }
        }
    }
    if (spanned)
        table.spans = std::move(spans);
}

// sourceLines: the table's own lines of the parsed text when it is known; else the table is formatted.
TableBlock makeTableBlock(cmark_node *table, const Fonts &fonts, const Formulas &formulas,
                          QStringView sourceLines = {})
{
    TableBlock block;
    const uint16_t columns = cmark_gfm_extensions_get_table_columns(table);
    const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(table);
    for (uint16_t column = 0; column < columns; ++column) {
        const uint8_t alignment = alignments ? alignments[column] : 0;
        block.alignments.push_back(alignment == 'c' ? Qt::AlignHCenter : alignment == 'r' ? Qt::AlignRight : Qt::AlignLeft);
    }
    std::vector<std::vector<CellMark>> marks(1);
    for (cmark_node *row = cmark_node_first_child(table); row; row = cmark_node_next(row)) {
        if (cmark_node_get_type(row) != CMARK_NODE_TABLE_ROW)
            continue;
        const bool header = cmark_gfm_extensions_get_table_row_is_header(row);
        std::vector<AttributedText> cells = renderCells(row, header, block.alignments, fonts, formulas);
        std::vector<CellMark> &rowMarks = header ? marks.front() : marks.emplace_back();
        rowMarks.clear();
        std::size_t column = 0;
        for (cmark_node *cell = cmark_node_first_child(row); cell && column < cells.size();
             cell = cmark_node_next(cell), ++column)
            rowMarks.push_back(cellMark(cell));
        if (header)
            block.header = std::move(cells);
        else
            block.rows.push_back(std::move(cells));
    }
    applyCellSpans(block, marks);
    // Lines counted differently from the parser (old Mac line ends) would cut the wrong text.
    const QStringView lines = sourceLines.trimmed();
    const QString source = lines.contains(u'|') ? lines.toString() : formatMarkdown(table);
    block.markdownSource = restoreMathSource(source, formulas.displays, formulas.inlines);
    return block;
}

// The lines of a text by number (from 1), for cutting a block out by its source positions.
class SourceLines {
public:
    explicit SourceLines(const QString &text) : m_text(text) {}

    // Lines first...last, or nothing when they are out of range.
    QStringView lines(int first, int last)
    {
        if (m_starts.empty()) {
            m_starts.push_back(0);
            for (qsizetype i = 0; i < m_text.size(); ++i) {
                if (m_text[i] == u'\n')
                    m_starts.push_back(i + 1);
            }
        }
        if (first < 1 || last < first || std::size_t(last) > m_starts.size())
            return {};
        const qsizetype start = m_starts[std::size_t(first) - 1];
        const qsizetype end = std::size_t(last) < m_starts.size() ? m_starts[std::size_t(last)] : m_text.size();
        return QStringView(m_text).mid(start, end - start);
    }

private:
    const QString &m_text;
    std::vector<qsizetype> m_starts;
};

// The parser makes a small allocation for every node, string buffer and delimiter, which costs about as
// much as the parsing itself. A document's memory all lives as long as the document, so it comes from an
// arena released in one piece. cmark's allocator has no context argument: the arena in use is the
// calling thread's, set for the life of one document.
class ParseArena {
public:
    ParseArena() : m_outer(std::exchange(t_current, this)) {}
    ~ParseArena()
    {
        t_current = m_outer;
        for (void *chunk : m_chunks)
            std::free(chunk);
    }
    ParseArena(const ParseArena &) = delete;
    ParseArena &operator=(const ParseArena &) = delete;

    static cmark_mem *allocator()
    {
        static cmark_mem mem{&arenaCalloc, &arenaRealloc, &arenaFree};
        return &mem;
    }

private:
    // Every block starts with its size, so that realloc knows how much to keep.
    struct alignas(16) Header {
        std::size_t size;
    };
    static constexpr std::size_t kChunkSize = 256 * 1024;

    static std::size_t rounded(std::size_t size) { return (size + 15) & ~std::size_t(15); }

    void *allocate(std::size_t size)
    {
        const std::size_t needed = sizeof(Header) + rounded(size);
        if (needed > m_left) {
            const std::size_t chunkSize = std::max(kChunkSize, needed);
            char *chunk = static_cast<char *>(std::malloc(chunkSize));
            if (!chunk)
                std::abort(); // as cmark's own allocator does
            m_chunks.push_back(chunk);
            m_next = chunk;
            m_left = chunkSize;
        }
        auto *header = reinterpret_cast<Header *>(m_next);
        header->size = size;
        m_last = header + 1;
        m_next += needed;
        m_left -= needed;
        return m_last;
    }

    void *reallocate(void *pointer, std::size_t size)
    {
        if (!pointer)
            return allocate(size);
        Header *header = static_cast<Header *>(pointer) - 1;
        // Growing buffers are usually the newest block: extend it in place.
        if (pointer == m_last) {
            const std::size_t oldEnd = rounded(header->size);
            const std::size_t newEnd = rounded(size);
            if (newEnd <= oldEnd || newEnd - oldEnd <= m_left) {
                if (newEnd > oldEnd) {
                    m_next += newEnd - oldEnd;
                    m_left -= newEnd - oldEnd;
                }
                header->size = std::max(header->size, size);
                return pointer;
            }
        }
        void *moved = allocate(size);
        std::memcpy(moved, pointer, std::min(header->size, size));
        return moved;
    }

    static void *arenaCalloc(std::size_t count, std::size_t size)
    {
        if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size)
            std::abort();
        void *block = t_current->allocate(count * size);
        std::memset(block, 0, count * size);
        return block;
    }
    static void *arenaRealloc(void *pointer, std::size_t size) { return t_current->reallocate(pointer, size); }
    static void arenaFree(void *) {}

    static thread_local ParseArena *t_current;
    ParseArena *m_outer;
    std::vector<char *> m_chunks;
    char *m_next = nullptr;
    std::size_t m_left = 0;
    void *m_last = nullptr;
};

thread_local ParseArena *ParseArena::t_current = nullptr;

struct ParserDeleter {
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};

// The document lives in the calling thread's current ParseArena, which must outlive it.
std::unique_ptr<cmark_node, NodeDeleter> parseDocument(const QString &text)
{
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    std::unique_ptr<cmark_parser, ParserDeleter> parser(
        cmark_parser_new_with_mem(CMARK_OPT_SMART | CMARK_OPT_SOURCEPOS, ParseArena::allocator()));
    for (const char *name : {"table", "strikethrough", "tasklist"}) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    const QByteArray utf8 = text.toUtf8();
    // While it parses, the parser marks its extensions' characters ("~" for strike-through) in a table of the
    // whole process and unmarks them when done: a parse on another thread meanwhile would lose them halfway.
    static std::mutex parsing;
    const std::lock_guard lock(parsing);
    cmark_parser_feed(parser.get(), utf8.constData(), std::size_t(utf8.size()));
    return std::unique_ptr<cmark_node, NodeDeleter>(cmark_parser_finish(parser.get()));
}

// Whether the text, after leading white space, starts with one of the tags within its first characters.
bool startsWithTag(const QString &text, std::initializer_list<QStringView> tags)
{
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace())
        ++start;
    const QStringView window = QStringView(text).mid(start, kLeadingTagWindow);
    for (const QStringView tag : tags) {
        if (window.startsWith(tag))
            return true;
    }
    return false;
}

std::optional<QString> tagContent(const QString &text, QStringView name)
{
    const QString open = u'<' + name.toString() + u'>';
    const qsizetype openAt = text.indexOf(open);
    if (openAt < 0)
        return std::nullopt;
    const qsizetype contentStart = openAt + open.size();
    const qsizetype closeAt = text.indexOf(QStringLiteral("</") + name.toString() + u'>', contentStart);
    if (closeAt < 0)
        return std::nullopt;
    QString content = text.mid(contentStart, closeAt - contentStart).trimmed();
    if (content.isEmpty())
        return std::nullopt;
    return content;
}

// Removes terminal colour and cursor sequences: ESC "[" digits and semicolons, then one letter.
QString withoutEscapeSequences(const QString &text)
{
    if (!text.contains(QChar(0x1B)))
        return text;
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QChar(0x1B) && i + 1 < text.size() && text[i + 1] == u'[') {
            qsizetype j = i + 2;
            while (j < text.size() && ((text[j] >= u'0' && text[j] <= u'9') || text[j] == u';'))
                ++j;
            if (j < text.size() && text[j].unicode() < 128 && text[j].isLetter()) {
                i = j;
                continue;
            }
        }
        clean.append(text[i]);
    }
    return clean;
}

TextAttributes styled(const QFont &font, ColorRole role)
{
    TextAttributes attributes;
    attributes.font = font;
    attributes.foreground = TextColor{role};
    return attributes;
}

} // namespace

std::optional<std::vector<MessageBlock>> renderLocalCommand(const QString &text)
{
    if (!startsWithTag(text, {u"<command-name>", u"<command-message>", u"<local-command-stdout>", u"<local-command-caveat>"}))
        return std::nullopt;
    const auto typography = ChatFontSettings::current();
    std::vector<MessageBlock> blocks;
    if (const auto name = tagContent(text, u"command-name")) {
        QString line = *name;
        if (const auto arguments = tagContent(text, u"command-args"))
            line += u' ' + *arguments;
        AttributedTextBuilder prompt;
        prompt.append(u"\u276F ", styled(typography.codeFont, ColorRole::TertiaryLabel));
        prompt.append(line, styled(typography.codeBoldFont, ColorRole::SecondaryLabel));
        blocks.push_back(MessageBlock::text(prompt.take()));
    }
    if (const auto output = tagContent(text, u"local-command-stdout")) {
        blocks.push_back(MessageBlock::code(std::nullopt, withoutEscapeSequences(*output)));
        return blocks;
    }
    if (blocks.empty())
        return std::nullopt;
    return blocks;
}

std::optional<std::vector<MessageBlock>> renderTaskNotification(const QString &text)
{
    if (!startsWithTag(text, {u"<task-notification>"}))
        return std::nullopt;
    const auto typography = ChatFontSettings::current();
    QString title;
    if (const auto summary = tagContent(text, u"summary"))
        title = *summary;
    else if (const auto taskId = tagContent(text, u"task-id"))
        title = QStringLiteral("Background task ") + *taskId;
    else
        title = QStringLiteral("Background task update");
    AttributedTextBuilder line;
    line.append(u"\u23FA ", styled(typography.bodyFont, ColorRole::TertiaryLabel));
    line.append(title, styled(ChatFontSettings::bodyFont(typography.family, typography.size, ChatFontSettings::Weight::Medium),
                              ColorRole::SecondaryLabel));
    if (const auto status = tagContent(text, u"status"))
        line.append(QStringLiteral("  ") + *status, styled(typography.codeFont, ColorRole::TertiaryLabel));
    std::vector<MessageBlock> blocks;
    blocks.push_back(MessageBlock::text(line.take()));
    return blocks;
}

std::vector<MessageBlock> renderMarkdown(const QString &input)
{
    const QString text = withLineFeeds(input);
    if (text.isEmpty())
        return {};
    if (auto blocks = renderLocalCommand(text))
        return std::move(*blocks);
    if (auto blocks = renderTaskNotification(text))
        return std::move(*blocks);

    ExtractedMath extracted = extractMath(text);
    const Formulas formulas{std::move(extracted.displays), std::move(extracted.inlines)};
    const ParseArena arena;
    const auto document = parseDocument(extracted.text);
    const Fonts fonts(ChatFontSettings::current());
    const TableMaker tableMaker = [&](cmark_node *table) { return makeTableBlock(table, fonts, formulas); };

    SourceLines sourceLines(extracted.text);
    std::vector<MessageBlock> blocks;
    AttributedTextBuilder accumulator;
    const auto flush = [&] {
        if (!accumulator.isEmpty())
            blocks.push_back(MessageBlock::text(accumulator.take()));
    };
    for (cmark_node *node = cmark_node_first_child(document.get()); node; node = cmark_node_next(node)) {
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_CODE_BLOCK) {
            flush();
            const QString info = fromUtf8(cmark_node_get_fence_info(node)).trimmed();
            QString code = restoreMathSource(fromUtf8(cmark_node_get_literal(node)), formulas.displays, formulas.inlines);
            blocks.push_back(MessageBlock::code(info.isEmpty() ? std::nullopt : std::optional(info),
                                                withoutTrailingNewlines(std::move(code))));
        } else if (type == CMARK_NODE_TABLE) {
            flush();
            // A top-level table's own lines are faithful Markdown; formatting it again would cost more than
            // rendering its cells.
            const QStringView lines = sourceLines.lines(cmark_node_get_start_line(node), cmark_node_get_end_line(node));
            blocks.push_back(MessageBlock::table(makeTableBlock(node, fonts, formulas, lines)));
        } else {
            // Rendered straight into the accumulator after a provisional separator, taken back when the
            // node shows nothing.
            const qsizetype before = accumulator.length();
            if (before > 0)
                accumulator.append(u"\n", noAttributes());
            const qsizetype start = accumulator.length();
            InlineRenderer renderer(fonts, formulas, accumulator, &tableMaker);
            renderer.render(node);
            if (accumulator.length() == start) {
                accumulator.truncate(before);
                continue;
            }
            insertMathAttachments(accumulator, formulas.displays, formulas.inlines, start);
        }
    }
    flush();
    if (blocks.empty()) {
        // Text that parses to nothing visible, such as blanks only, is shown as it was given.
        const auto typography = ChatFontSettings::current();
        blocks.push_back(MessageBlock::text(AttributedText(text, styled(typography.bodyFont, ColorRole::Label))));
    }
    return blocks;
}

} // namespace kestrune
