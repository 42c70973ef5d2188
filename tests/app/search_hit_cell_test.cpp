/*
 * Checks how a search hit's cell turns text into what it displays and how tall it becomes.
 * Cleaning strips Markdown from a line, highlighting finds the query in the cleaned title, and the
 * height depends on whether the hit has a context. Expected heights are built from the cell's own
 * fonts, so they hold whatever fonts the platform supplies.
 */
#include "app/search_hit_cell.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrune {
namespace {

using namespace Qt::StringLiterals;
using Bold = std::vector<std::pair<qsizetype, qsizetype>>;

// Only the context varies, so a difference in height between two hits comes from it alone.
GlobalSearch::Hit hit(std::optional<QString> context)
{
    const Agent::Session session(u"prompt"_s, u"s"_s, u"/p/s.jsonl"_s, u"p"_s, Date(1000), Agent::ProviderType::Claude);
    return GlobalSearch::Hit{session, std::make_shared<const Agent::Project>(u"p"_s, u"/p"_s), u"title"_s,
                             u"~/p · Today"_s, true, u"title"_s, std::move(context)};
}

// Rounds up once, after adding: 11.2 + 3.1 + 0.5 gives 15, where rounding each part would give 17.
// Leading is included, unlike in QFontMetricsF::height().
int lineHeight(const QFont &font)
{
    const QFontMetricsF metrics(font);
    return int(std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()));
}

TEST(SearchHitCell, FlattensAndCleansALine)
{
    struct Case {
        const char *name;
        QString line;
        QString clean;
    };
    // Brackets go only when a link target follows, so "[x]" stays. A bar between texts becomes a
    // middle dot, while one at either end is dropped.
    const Case cases[] = {
        {"heading, link and emphasis", u"## Fix [parser](docs/parser.md) **now**"_s, u"Fix parser now"_s},
        {"a list dash and a table bar", u"- [x] item | done"_s, u"[x] item \u00b7 done"_s},
        {"a numbered item over lines", u"2) first\n\n   second `code`"_s, u"first second code"_s},
        {"bars at the ends", u"| a | b |"_s, u"a \u00b7 b"_s},
        {"a quote", u"> quoted ~~old~~ __new__"_s, u"quoted old new"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SearchHitCell::cleanLine(c.line), c.clean);
    }
}

TEST(SearchHitCell, HighlightsTheQueryIgnoringCaseAndDiacritics)
{
    struct Case {
        const char *name;
        QString title;
        QString query;
        Bold bold;
    };
    // Pairs are start and length in UTF-16 units of the cleaned title: "Parser" starts at 8 and
    // has 6. The combining accent is a unit of its own, so "cafe" matches with length 5.
    const Case cases[] = {
        {"accents and case", u"Été et ete"_s, u"ete"_s, {{0, 3}, {7, 3}}},
        {"trimmed query", u"fix the Parser"_s, u" parser\t"_s, {{8, 6}}},
        {"one character and spaces", u"a b a"_s, u" a  "_s, {}},
        {"matches do not overlap", u"aaaa"_s, u"aa"_s, {{0, 2}, {2, 2}}},
        {"a decomposed accent stays with its letter", u"cafe\u0301 bar"_s, u"CAFE"_s, {{0, 5}}},
        {"in the cleaned title", u"**bold** word"_s, u"bold word"_s, {{0, 9}}},
        {"a listing has none", u"anything"_s, QString(), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SearchHitCell::highlightedTitle(c.title, c.query).bold, c.bold);
    }
}

// An empty context counts as none, whereas "**" is text before cleaning and so gets the extra
// line.
TEST(SearchHitCell, IsTallerByOneLineWithContext)
{
    const int withContext = SearchHitCell::height(hit(u"next line"_s));
    const int without = SearchHitCell::height(hit(std::nullopt));
    EXPECT_EQ(without, lineHeight(SearchHitCell::titleFont()) + 14 + 2 + lineHeight(SearchHitCell::subtitleFont()));
    EXPECT_EQ(withContext - without, lineHeight(SearchHitCell::contextFont()) + 2);
    EXPECT_EQ(SearchHitCell::height(hit(QString())), without);

    // A context that cleans to nothing keeps its line.
    SearchHitCell cell;
    cell.configure(hit(u"**"_s));
    EXPECT_TRUE(cell.hasContextLine());
    EXPECT_EQ(cell.context(), QString());
    EXPECT_EQ(cell.height(), withContext);
}

} // namespace
} // namespace kestrune
