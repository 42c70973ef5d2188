/*
 * Runs whole scans over small transcripts and checks which rows match, where each match lies in
 * the rendered text, and which fold keys must be open for it to show. The helpers turn messages
 * into a request, run it and collect both kinds of delivery, the early first match and the full
 * result, in an Outcome. Most tests call the scanner directly, which delivers before it returns;
 * one goes through runFindScan and has to pump the event loop. Matches are ranges in the rendering
 * with the reported keys open, so several tests render again with those keys and compare.
 */
#include "find/find_scan.h"

#include "../render/message_fixtures.h"
#include "../event_loop.h"
#include "render/math_rendering.h"
#include "render/message_render_cache.h"

#include <QObject>

#include <gtest/gtest.h>

#include <span>

using namespace Qt::StringLiterals;

namespace kestrune {
namespace {

using testing::call;
using testing::object;
using testing::result;
using testing::text;
using testing::toolRow;

ChatMessage user(const QString &body, const QString &id = u"u"_s)
{
    return ChatMessage(id, MessageRole::User, MessageContent::text(body));
}

ChatMessage assistant(const QString &body, const QString &id = u"a"_s)
{
    return ChatMessage(id, MessageRole::Assistant, MessageContent::text(body));
}

// The row numbers reported by a scan are indices into this list, so it keeps one row per message,
// in order. The scope is the same for all, so the same message gives the same key each time, which
// the cache test relies on when it compares keys.
std::vector<FindScanner::Row> rowsOf(const std::vector<ChatMessage> &messages)
{
    std::vector<FindScanner::Row> rows;
    for (size_t i = 0; i < messages.size(); ++i)
        rows.push_back({MessageRenderCache::renderKey(messages[i], u"scope"_s), messages[i]});
    return rows;
}

struct Outcome {
    std::vector<FindScanner::FirstMatch> firsts;
    // Stays empty when the full pass never reports, which is different from a pass that reports no
    // matches.
    std::optional<FindScanner::AllMatches> all;
};

enum class Reveal { No, Yes };

struct Options {
    Reveal reveal = Reveal::No;
    std::optional<QString> line = std::nullopt;
    // Two scans on one scanner with default options share this revision, so the second may reuse
    // the texts the first one read.
    qint64 revision = 1;
    bool searchHit = false;
};

// The callbacks write into a local through references, which works only because the scanner calls
// them before scan returns.
Outcome scan(FindScanner &scanner, const std::vector<ChatMessage> &messages, const QString &query, Options options = {})
{
    Outcome outcome;
    FindScanner::Request request;
    request.rows = rowsOf(messages);
    request.query = query;
    request.revision = options.revision;
    request.line = options.line;
    request.reveal = options.reveal == Reveal::Yes;
    request.searchHit = options.searchHit;
    scanner.scan(request, {[&](FindScanner::FirstMatch first) { outcome.firsts.push_back(std::move(first)); },
                           [&](FindScanner::AllMatches all) { outcome.all = std::move(all); }});
    return outcome;
}

// A new scanner for each call, without a lookup into a render cache, so nothing is carried over
// from one scan to the next.
Outcome scan(const std::vector<ChatMessage> &messages, const QString &query, Options options = {})
{
    FindScanner scanner(nullptr);
    return scan(scanner, messages, query, std::move(options));
}

// Gives one entry per match, not per row: a row with two matches is listed twice. The full result
// must have arrived, since it is dereferenced unchecked.
std::vector<int> rowsOfMatches(const Outcome &outcome)
{
    std::vector<int> rows;
    for (const FindMatch &match : outcome.all->matches)
        rows.push_back(match.row);
    return rows;
}

// Where a message's rendered text shows an attachment (a table or a formula).
qsizetype attachmentLocation(const ChatMessage &message)
{
    // The result is -1 when the text has no attachment, so callers check it before they build a
    // range from it.
    return MessageRenderCache::render(message, {}, std::nullopt)->attributed().string().indexOf(kAttachmentCharacter);
}

class BoxTypesetter final : public MathTypesetter {
public:
    std::optional<MathImage> typeset(const QString &latex, qreal, QColor, Style) override
    {
        // The width follows the length of the source, so a formula of eight characters is 33
        // pixels wide. The added 1 keeps the image from being null for an empty source.
        QImage image(int(4 * latex.size()) + 1, 8, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return MathImage{image, 0};
    }
};

TEST(FindScan, FindsTheRowsThatShowTheQuery)
{
    const std::vector<ChatMessage> messages{
        user(u"Hello World"_s),                 // 0: lower case finds capitals
        assistant(u"world hello"_s),            // 1: both words, other order: admitted, no match
        assistant(u"say hELLo   world"_s),      // 2: other separator: no match
        assistant(u"nothing here"_s),           // 3
        assistant(u"foo**bar** and foobar"_s),  // 4: the bold half is not found whole, the plain word is
        assistant(u"only foo**bar**"_s),        // 5: the raw text splits the word
    };
    const Outcome hello = scan(messages, u"hello world"_s);
    ASSERT_TRUE(hello.all);
    EXPECT_EQ(rowsOfMatches(hello), std::vector<int>{0});
    EXPECT_EQ(hello.all->matches[0].range.length, 11);
    EXPECT_TRUE(hello.firsts.empty());

    // Row 4 counts twice: its raw text holds the plain word, which admits the row, and its
    // rendered text then reads "foobar and foobar". Row 5 renders the word too, but its raw text
    // never has it in one piece, so the row is not admitted.
    const Outcome split = scan(messages, u"foobar"_s);
    EXPECT_EQ(rowsOfMatches(split), (std::vector<int>{4, 4}));

    const Outcome none = scan(messages, u"absent"_s);
    ASSERT_TRUE(none.all);
    EXPECT_TRUE(none.all->matches.empty());
    // The index is 0 even when there is nothing to point at, so it may be used only after checking
    // that there are matches.
    EXPECT_EQ(none.all->currentIndex, 0);
}

TEST(FindScan, OccurrencesDoNotOverlap)
{
    const Outcome outcome = scan({user(u"aaaaa"_s)}, u"aa"_s);
    // The search goes on after the end of a match, not one character after its start: in five
    // letters the pairs at 0 and 2 are found and the last letter is left over. Overlapping matches
    // would give four.
    ASSERT_EQ(outcome.all->matches.size(), 2u);
    const auto &matches = outcome.all->matches;
    EXPECT_EQ(matches[1].range.location - matches[0].range.location, 2);
    EXPECT_EQ(matches[0].range.length, 2);
}

TEST(FindScan, TableCellsAndFormulasMatchThroughTheirAttachment)
{
    // The typesetter is global and decides whether a formula is rendered as an attachment, so it
    // has to be set before the attachments are located and stay until both scans are done.
    setMathTypesetter(std::make_shared<BoxTypesetter>());
    const ChatMessage table = assistant(u"Intro\n\n| Name | Value |\n|---|---|\n| alpha | beta gamma |\n"_s, u"t"_s);
    const ChatMessage math = assistant(u"Energy $$E = mc^2$$ here"_s, u"m"_s);
    const qsizetype tableAt = attachmentLocation(table);
    const qsizetype mathAt = attachmentLocation(math);
    ASSERT_GE(tableAt, 0);
    ASSERT_GE(mathAt, 0);

    const Outcome cell = scan({table, math}, u"GAMMA"_s);
    ASSERT_EQ(cell.all->matches.size(), 1u);
    // The range covers just the one attachment character; the cell and the range inside it tell
    // where the word is. Cells are numbered row by row from the header: Name 0, Value 1, alpha 2,
    // "beta gamma" 3. In the last one gamma starts at 5 and is 5 long.
    EXPECT_EQ(cell.all->matches[0], (FindMatch{0, {tableAt, 1}, 3, FindText::Range{5, 5}}));

    const Outcome formula = scan({table, math}, u"mc^2"_s);
    // Comes before the next assertion, which leaves the test when it fails and would then keep the
    // typesetter installed for later tests.
    setMathTypesetter(nullptr);
    ASSERT_EQ(formula.all->matches.size(), 1u);
    // A formula has no cells and no text positions inside, so the match marks the attachment as a
    // whole.
    EXPECT_EQ(formula.all->matches[0], (FindMatch{1, {mathAt, 1}, std::nullopt, std::nullopt}));
}

TEST(FindScan, AQueryInAFoldedCallOpensItAndIsFoundThere)
{
    // Folded, the row shows only the call's header; the query is in its output.
    const ChatMessage tools = toolRow({call(u"Bash"_s, u"c1"_s, object({{"command", text(u"make all"_s)}})),
                                       result(u"c1"_s, u"linking xyzzy.o"_s),
                                       call(u"Read"_s, u"c2"_s, object({{"file_path", text(u"/tmp/other.txt"_s)}})),
                                       result(u"c2"_s, u"contents"_s)});
    // Without this the test would prove nothing: a word already visible in the folded row would be
    // found without opening anything.
    ASSERT_FALSE(MessageRenderCache::render(tools, {}, std::nullopt)->attributed().string().contains(u"xyzzy"_s));

    const Outcome folded = scan({user(u"first"_s), tools}, u"XYZZY"_s, {Reveal::Yes});
    ASSERT_TRUE(folded.all);
    ASSERT_EQ(folded.all->matches.size(), 1u);
    EXPECT_EQ(folded.all->matches[0].row, 1);
    // Opening a call takes the key of the call and that of its result. The second call does not
    // hold the query, so its keys must be missing here.
    const ToolCallKeys opened{u"call:c1"_s, u"result:c1"_s};
    EXPECT_EQ(folded.all->foldKeysToOpen, opened);
    ASSERT_EQ(folded.firsts.size(), 1u);
    EXPECT_EQ(folded.firsts[0].foldKeysToOpen, opened);

    // The range is where the open rendering shows the output.
    const QString shown = MessageRenderCache::render(tools, {u"call:c1"_s}, std::nullopt)->attributed().string();
    // The rendering above was given the call's key alone, without the result's, and the range
    // still has to land on the word in it.
    const FindText::Range range = folded.all->matches[0].range;
    EXPECT_EQ(shown.mid(range.location, range.length), u"xyzzy"_s);
}

TEST(FindScan, RevealDeliversTheFirstMatchEarlyPreferringTheHintRow)
{
    const std::vector<ChatMessage> messages{
        user(u"target one"_s, u"0"_s),
        assistant(u"target two, the special context"_s, u"1"_s),
        assistant(u"target three"_s, u"2"_s),
    };
    struct Case {
        const char *name;
        std::optional<QString> line;
        int firstRow;
        qsizetype index;
    };
    // The hint only chooses among rows that match the query, and is compared without regard to
    // case. When no such row holds it, or there is no usable piece, the first matching row is
    // taken.
    const Case cases[] = {
        {"no line", std::nullopt, 0, 0},
        {"the longest piece picks the row", u"x \u2026 THE SPECIAL CONTEXT \u2026 y"_s, 1, 1},
        {"a hint no row holds", u"\u2026 elsewhere entirely \u2026"_s, 0, 0},
        {"a one-character piece is ignored", u"\u2026 s \u2026"_s, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = scan(messages, u"target"_s, {Reveal::Yes, c.line});
        ASSERT_EQ(outcome.firsts.size(), 1u);
        EXPECT_EQ(outcome.firsts[0].match.row, c.firstRow);
        // Known before the full pass has run. Each of the three rows holds the word once, so here
        // it equals the final number of matches.
        EXPECT_EQ(outcome.firsts[0].candidateCount, 3);
        ASSERT_TRUE(outcome.all);
        EXPECT_EQ(outcome.all->matches.size(), 3u);
        // This is an index into the matches, not a row number; the two agree here only because
        // each row has one match.
        EXPECT_EQ(outcome.all->currentIndex, c.index);
        EXPECT_TRUE(outcome.all->deliveredEarly);
        EXPECT_TRUE(outcome.all->reveal);
    }

    // Without reveal nothing comes early, and the hint still picks the current match.
    const Outcome quiet = scan(messages, u"target"_s, {Reveal::No, u"special context"_s});
    EXPECT_TRUE(quiet.firsts.empty());
    EXPECT_EQ(quiet.all->currentIndex, 1);
    EXPECT_FALSE(quiet.all->deliveredEarly);

    // One candidate: the early delivery says so, so the label can read 1 of 1 at once.
    const Outcome single = scan(messages, u"three"_s, {Reveal::Yes});
    ASSERT_EQ(single.firsts.size(), 1u);
    EXPECT_EQ(single.firsts[0].candidateCount, 1);
}

TEST(FindScan, ManyRowsKeepRowOrderAndEveryFoldKey)
{
    // Enough rows to be searched on several threads.
    std::vector<ChatMessage> messages;
    std::vector<int> expected;
    for (int row = 0; row < 400; ++row) {
        const QString id = QString::number(row);
        // Tested before the multiples of 3, so rows such as 21 and 42 are tool rows with one match
        // and not answers with two.
        if (row % 7 == 0) {
            messages.push_back(toolRow({call(u"Bash"_s, u"c"_s + id, object({{"command", text(u"ls"_s)}})),
                                        result(u"c"_s + id, u"the Needle here"_s)},
                                       id));
            expected.push_back(row);
        } else if (row % 3 == 0) {
            messages.push_back(assistant(u"needle and needle"_s, id));
            expected.insert(expected.end(), {row, row});
        } else {
            messages.push_back(user(u"hay "_s + id, id));
        }
    }
    const Outcome outcome = scan(messages, u"needle"_s, {Reveal::Yes});
    EXPECT_EQ(rowsOfMatches(outcome), expected);
    // The multiples of 7 from 0 to 399 are 58 rows, since 399 is 7 times 57 and row 0 counts too.
    // Each opens a call and its result, and the call ids contain the row number, so no two rows
    // share a key.
    EXPECT_EQ(outcome.all->foldKeysToOpen.size(), 2u * 58);
    EXPECT_EQ(outcome.all->currentIndex, 0);
    ASSERT_EQ(outcome.firsts.size(), 1u);
    EXPECT_EQ(outcome.firsts[0].match.row, 0);
}

TEST(FindScan, ASupersededScanDeliversNothingMore)
{
    const std::vector<ChatMessage> messages{user(u"needle"_s), assistant(u"needle again"_s)};
    auto search = std::make_shared<AtomicCounter>();
    FindScanner scanner(nullptr);
    FindScanner::Request request;
    request.rows = rowsOf(messages);
    request.query = u"needle"_s;
    // The generation in the request is left at its default, which agrees with a new counter. Once
    // the counter is bumped the two differ, and the scan counts as superseded.
    request.search = search;
    request.reveal = true;

    int firsts = 0;
    int alls = 0;
    // Moved on while the first match is delivered: the full pass stops at its next check.
    scanner.scan(request, {[&](FindScanner::FirstMatch) {
                               ++firsts;
                               search->bump();
                           },
                           [&](FindScanner::AllMatches) { ++alls; }});
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(alls, 0);

    // Already moved on when it starts: nothing at all.
    scanner.scan(request, {[&](FindScanner::FirstMatch) { ++firsts; }, [&](FindScanner::AllMatches) { ++alls; }});
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(alls, 0);
}

TEST(FindScan, CachesFollowTheTranscriptRevisionAndTheOpenState)
{
    // The render cache's rendering is used while the row's open state is the scan's, else a fresh one.
    const ChatMessage tools = toolRow({call(u"Bash"_s, u"c1"_s, object({{"command", text(u"make target"_s)}})),
                                       result(u"c1"_s, u"built target"_s)});
    const std::vector<ChatMessage> messages{assistant(u"the target"_s), tools};
    // Its text differs from what either row really renders to, and it holds the word twice where
    // row 0 has it once. The number of matches thus tells which rendering was read.
    const auto stale = std::make_shared<const RenderedMessage>(std::vector<MessageBlock>{},
                                                               AttributedText(u"cached target target"_s), 0);
    const auto rows = rowsOf(messages);
    // The lookup keeps a reference to rows, so rows must be declared before the scanner and
    // outlive it.
    FindScanner scanner([&](const QString &key) -> std::shared_ptr<const RenderedMessage> {
        // The cached rendering is offered for the tool row as well. Had the scan taken it there,
        // row 1 would have two matches instead of three.
        return key == rows[0].renderKey || key == rows[1].renderKey ? stale : nullptr;
    });
    // Row 0 reads the cached rendering; row 1 opens its call, so it is rendered afresh: header, input, output.
    const Outcome first = scan(scanner, messages, u"target"_s);
    EXPECT_EQ(rowsOfMatches(first), (std::vector<int>{0, 0, 1, 1, 1}));

    // The same revision reuses the lowered texts; a new one reads the rows again.
    const std::vector<ChatMessage> changed{assistant(u"other words"_s), assistant(u"nothing"_s)};
    // At revision 1 the scanner still searches the texts it read from the earlier messages, none
    // of which contains the word, although the rows passed in do. Whoever changes the rows must
    // therefore pass a new revision.
    EXPECT_EQ(scan(scanner, changed, u"other"_s, {Reveal::No, std::nullopt, 1}).all->matches.size(), 0u);
    EXPECT_EQ(scan(scanner, changed, u"other"_s, {Reveal::No, std::nullopt, 2}).all->matches.size(), 1u);
}

TEST(FindScan, DeliversOnTheMainThreadOnlyWhileCurrent)
{
    const std::vector<ChatMessage> messages{user(u"needle"_s), assistant(u"needle again"_s)};
    auto search = std::make_shared<AtomicCounter>();
    QObject guard;
    // A log of deliveries in which the sign tells the kind: a first match is stored as the negated
    // generation, a full result as the generation itself.
    std::vector<qint64> delivered;
    const auto start = [&](bool reveal) {
        // Bumped before the value is read below, so each start makes its own generation current
        // and any earlier one outdated.
        search->bump();
        FindScanner::Request request;
        request.rows = rowsOf(messages);
        request.query = u"needle"_s;
        request.revision = 99;
        request.search = search;
        request.generation = search->value();
        request.reveal = reveal;
        // Copied out because the request is moved away in the next statement, while the callbacks
        // need the number later.
        const qint64 generation = request.generation;
        runFindScan(std::move(request), &guard,
                    {[&delivered, generation](FindScanner::FirstMatch) { delivered.push_back(-generation); },
                     [&delivered, generation](FindScanner::AllMatches all) {
                         EXPECT_EQ(all.matches.size(), 2u);
                         delivered.push_back(generation);
                     }});
    };
    start(true);
    start(false); // supersedes the first before any of its deliveries runs here
    ASSERT_TRUE(testing::pumpUntil([&] { return !delivered.empty(); }));
    // The wait above ends with the first delivery. Running the loop a little longer gives a late
    // delivery of the superseded scan the chance to show up and fail the comparison.
    testing::pumpEvents(50);
    // Exactly one entry may remain. The second scan asked for no reveal, so it adds no negative
    // number, and any entry of the first scan would carry a lower generation.
    EXPECT_EQ(delivered, std::vector<qint64>{search->value()});
}

// A search for "XYZZY" of each case over the messages: the rows it matches, the keys it opens, and the first match
// placed where the chat shows it once those keys are open.
struct SearchHitCase {
    const char *name;
    bool searchHit;
    std::optional<QString> line;
    std::vector<int> rows;
    ToolCallKeys opened;
};

void expectSearchHitsShown(const std::vector<ChatMessage> &messages, std::span<const SearchHitCase> cases)
{
    for (const SearchHitCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The 1 is the revision. It can be the same for all cases because this overload makes a
        // new scanner each time.
        const Outcome outcome = scan(messages, u"XYZZY"_s, {Reveal::Yes, c.line, 1, c.searchHit});
        ASSERT_TRUE(outcome.all);
        EXPECT_EQ(rowsOfMatches(outcome), c.rows);
        EXPECT_EQ(outcome.all->foldKeysToOpen, c.opened);
        ASSERT_EQ(outcome.firsts.size(), c.rows.empty() ? 0u : 1u);
        if (c.rows.empty())
            continue;
        const FindMatch &match = outcome.firsts[0].match;
        const QString shown =
            MessageRenderCache::render(messages[size_t(match.row)], c.opened, std::nullopt)->attributed().string();
        // The location counts from the start of the rendering with exactly the expected keys open;
        // with fewer keys open the text before or at the match would be different.
        EXPECT_EQ(shown.mid(match.range.location, match.range.length), u"xyzzy"_s);
    }
}

// A global-search hit's own row shows a long output whole where only that shows the query; a search typed in the
// chat looks at outputs as they show capped.
TEST(FindScan, ASearchHitShowsTheOutputOfItsRowWholeWhereOnlyThatShowsTheQuery)
{
    const auto buildLog = [](const QString &build, int wordLine) {
        QString text;
        for (int line = 1; line <= 1000; ++line)
            text += line == wordLine ? u"line %1 of the %2 build: xyzzy\n"_s.arg(line).arg(build)
                                     : u"line %1 of the %2 build\n"_s.arg(line).arg(build);
        return text;
    };
    const std::vector<ChatMessage> messages{
        user(u"build twice"_s),
        toolRow({call(u"Bash"_s, u"c1"_s, object({{"command", text(u"make"_s)}})),
                 result(u"c1"_s, buildLog(u"first"_s, 880))},
                u"t1"_s),
        assistant(u"once more"_s),
        toolRow({call(u"Bash"_s, u"c2"_s, object({{"command", text(u"make"_s)}})),
                 result(u"c2"_s, buildLog(u"second"_s, 500))},
                u"t2"_s),
    };
    const ToolCallKeys calls{u"call:c1"_s, u"result:c1"_s, u"call:c2"_s, u"result:c2"_s};
    const SearchHitCase cases[] = {
        {"typed in the chat", false, std::nullopt, {}, calls},
        {"a hit whose line is in the second output", true, u"\u2026 500 of the second build: xyzzy"_s, {3},
         calls + ToolCallKeys{u"output:c2"_s}},
        {"a hit without a line", true, std::nullopt, {1}, calls + ToolCallKeys{u"output:c1"_s}},
        {"a hit whose line no row holds", true, u"elsewhere entirely"_s, {1}, calls + ToolCallKeys{u"output:c1"_s}},
    };
    expectSearchHitsShown(messages, cases);
}

// A global-search hit's own row shows a long message further than its 64 KiB cut where only that shows the query,
// a message with an image as well; a search typed in the chat looks at messages as they show cut.
TEST(FindScan, ASearchHitShowsTheTextOfItsRowFurtherWhereOnlyThatShowsTheQuery)
{
    // The word on the line that the cut, which keeps whole lines, would split.
    const auto longText = [](const QString &name) {
        QString text;
        for (int line = 1; text.size() < 65'000; ++line)
            text += u"line %1 of the %2, a long and unremarkable line of words about nothing\n"_s.arg(line).arg(name);
        // The filler stops just past 65,000 characters, so this line starts below the cut at
        // 65,536 and its 2,000 dots carry it beyond. The word itself lies before the cut but goes
        // with its line. All of it is ASCII, so characters and bytes count the same.
        return text + u"the %1 names xyzzy on the line the cut splits"_s.arg(name) + QString(2000, u'.') + u'\n';
    };
    const std::vector<ChatMessage> messages{
        user(u"write it twice"_s),
        assistant(longText(u"answer"_s), u"a1"_s),
        ChatMessage(u"u2"_s, MessageRole::User,
                    MessageContent::blocks({testing::imageBlock(testing::pngBase64(2, 2)),
                                            testing::textBlock(longText(u"paste"_s))})),
        assistant(u"done"_s, u"a2"_s),
    };
    // There are no calls to unfold, so the typed search opens no keys at all. A hit opens the text
    // key of one message only, although both long messages contain the word.
    const SearchHitCase cases[] = {
        {"typed in the chat", false, std::nullopt, {}, {}},
        {"a hit whose line is in the pasted text", true, u"\u2026 the paste names xyzzy on the line \u2026"_s, {2},
         {u"text:u2"_s}},
        {"a hit without a line", true, std::nullopt, {1}, {u"text:a1"_s}},
    };
    expectSearchHitsShown(messages, cases);
}

} // namespace
} // namespace kestrune
