/*
 * Checks a JSON layer built on simdjson: how fields are decoded, how text is read line by line,
 * and how parse buffers are copied, kept and given back. json::parse and json::forEachLine hand a
 * root element to a callback, which decodes it into a Record through decodeJson and copies out
 * what it needs before returning. The buffer tests watch counters of copied bytes and parser
 * capacity around and during a parse, so the order of their steps matters.
 */
#include "base/json.h"

#include "base/background_work.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace kestrune {
namespace {

// The fields differ in how strictly they are read: id must be there, label may have the wrong
// type, and the others may be absent but not wrong. A signed and an unsigned 64-bit field test
// both ranges.
struct Record {
    QString id;
    std::optional<qint64> count;
    std::optional<QString> label;
    std::optional<bool> flag;
    std::optional<quint64> big;
};

// No single read is checked; ok() gives the verdict at the end. On false, out may be partly
// filled, so callers use it only on true.
bool decodeJson(const json::Element &value, Record &out)
{
    json::Fields fields(value);
    fields.required("id", out.id);
    fields.optional("count", out.count);
    fields.lenient("label", out.label);
    fields.optional("flag", out.flag);
    fields.optional("big", out.big);
    return fields.ok();
}

// The result stays empty both when the callback is not called and when the record does not decode,
// so a test cannot tell the two apart here.
std::optional<Record> decodeRecord(std::string_view text)
{
    std::optional<Record> result;
    json::parse(text, [&](const json::Element &root) {
        Record record;
        if (decodeJson(root, record))
            result = std::move(record);
    });
    return result;
}

TEST(JsonFields, AcceptsAndRejectsAsRecordsShould)
{
    struct Case {
        const char *name;
        const char *json;
        bool decodes;
    };
    // Numbers are judged by value and not by spelling: 5.0 is read as 5, while 5.5 fails the whole
    // record. 9223372036854775808 is one more than a qint64 holds, and it fails rather than
    // wrapping round to a negative count.
    const Case cases[] = {
        {"all present", R"({"id":"a","count":3,"label":"x","flag":true})", true},
        {"only required", R"({"id":"a"})", true},
        {"required missing", R"({"count":3})", false},
        {"required null", R"({"id":null})", false},
        {"required wrong type", R"({"id":5})", false},
        {"optional null reads as absent", R"({"id":"a","count":null})", true},
        {"optional wrong type fails", R"({"id":"a","count":"3"})", false},
        {"bool is not a number", R"({"id":"a","count":true})", false},
        {"number is not a bool", R"({"id":"a","flag":1})", false},
        {"lenient wrong type is absent", R"({"id":"a","label":5})", true},
        {"unknown key ignored", R"({"id":"a","other":{"deep":[1,2]}})", true},
        {"integral fraction is an integer", R"({"id":"a","count":5.0})", true},
        {"fraction is not an integer", R"({"id":"a","count":5.5})", false},
        {"above signed 64-bit fails", R"({"id":"a","count":9223372036854775808})", false},
        {"negative unsigned fails", R"({"id":"a","big":-1})", false},
        {"not an object", R"(["id"])", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeRecord(c.json).has_value(), c.decodes);
    }
}

TEST(JsonFields, KeepsExactValues)
{
    const auto record = decodeRecord(
        R"({"id":"h\u00e9 \ud83d\ude00","count":-9223372036854775808,"label":7,"big":18446744073709551615})");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, QStringLiteral("hé 😀"));
    EXPECT_EQ(record->count, std::numeric_limits<qint64>::min());
    EXPECT_FALSE(record->label);
    EXPECT_EQ(record->big, std::numeric_limits<quint64>::max());
}

TEST(JsonLines, SkipsBadLinesAndKeepsTheRest)
{
    struct Case {
        const char *name;
        QByteArray input;
        QStringList ids;
    };
    // A bad line costs only itself: the byte 0xff cannot occur in UTF-8, yet the line after it is
    // still read. Blank lines and a carriage return before the newline do no harm. In the case
    // failing its own rules the JSON is valid, so it is the callback that drops the record.
    const Case cases[] = {
        {"plain", "{\"id\":\"a\"}\n{\"id\":\"b\"}\n", {"a", "b"}},
        {"no final newline", "{\"id\":\"a\"}\n{\"id\":\"b\"}", {"a", "b"}},
        {"truncated last line", "{\"id\":\"a\"}\n{\"id\":", {"a"}},
        {"invalid UTF-8 line", "{\"id\":\"\xff\"}\n{\"id\":\"b\"}\n", {"b"}},
        {"garbage between", "{\"id\":\"a\"}\nnot json\n\n  \r\n{\"id\":\"c\"}\r\n", {"a", "c"}},
        {"record failing its own rules", "{\"id\":1}\n{\"id\":\"b\"}", {"b"}},
        {"empty", "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList ids;
        json::forEachLine(c.input, [&](const json::Element &root, qsizetype) {
            Record record;
            if (decodeJson(root, record))
                ids << record.id;
        });
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(JsonLines, ReportsLineOffsetsAndAllowsNestedParsing)
{
    // Each line holds a string that is JSON itself: once unescaped, the first inner value reads
    // {"id":"x"}.
    QByteArray bytes = "{\"inner\":\"{\\\"id\\\":\\\"x\\\"}\"}\n{\"inner\":\"{\\\"id\\\":\\\"y\\\"}\"}\n";
    json::ensurePadding(bytes);
    QStringList ids;
    std::vector<qsizetype> offsets;
    json::forEachLine(bytes, [&](const json::Element &root, qsizetype offset) {
        offsets.push_back(offset);
        std::string_view inner;
        // The view points into the outer document's memory, so it is good only while that document
        // is. A failed assertion here leaves the callback, not the test.
        ASSERT_EQ(root["inner"].get(inner), simdjson::SUCCESS);
        // A nested parse must not invalidate the outer document.
        json::parse(inner, [&](const json::Element &nested) {
            Record record;
            ASSERT_TRUE(decodeJson(nested, record));
            ids << record.id;
        });
        // Reading the same field again after the nested parse shows that the outer document was
        // not overwritten.
        std::string_view again;
        EXPECT_EQ(root["inner"].get(again), simdjson::SUCCESS);
        EXPECT_EQ(again, inner);
    });
    EXPECT_EQ(ids, QStringList({"x", "y"}));
    // Offsets count bytes from the start of the buffer. The first line is 26 bytes long, so its
    // newline is at 26 and the second line starts at 27.
    EXPECT_EQ(offsets, (std::vector<qsizetype>{0, bytes.indexOf('\n') + 1}));
}

// A long transcript read at low priority on a loaded machine would keep the quit waiting for seconds: the reading
// stops at the line the quit began at.
TEST(JsonLinesDeathTest, ReadingStopsAtTheLineTheQuitBeganAt)
{
    // The quit is once per process: it runs in a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child can report only through its exit code. Of the five lines, the second starts the
    // quit from inside the callback, so the count must stay at 2; any other count exits with 1.
    EXPECT_EXIT(
        {
            const QByteArray bytes = QByteArray("{\"id\":\"a\"}\n").repeated(5);
            int lines = 0;
            json::forEachLine(bytes, [&lines](const json::Element &, qsizetype) {
                if (++lines == 2)
                    (void)BackgroundWork::shared().stopAll(std::chrono::seconds(60));
            });
            std::_Exit(lines == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The padding simdjson reads past a text must be the buffer's own: a copy is made only when it is not.
TEST(JsonParse, ParsesInPlaceOnlyWhenTheBufferOwnsThePadding)
{
    // Takes the bytes by value and returns them, so the result has room after its end for the
    // parser to read into.
    const auto reserved = [](QByteArray bytes) {
        json::ensurePadding(bytes);
        return bytes;
    };
    const QByteArray oneLine = reserved("{\"id\":\"a\"}");
    // The newline and the second line follow the first in the same buffer, so reading past the
    // first line stays within memory the buffer owns.
    const QByteArray twoLines = reserved("{\"id\":\"a\"}\n{\"id\":\"b\"}");
    QByteArray frontRemoved = QByteArray(200, ' ') + "{\"id\":\"a\"}";
    frontRemoved.squeeze();
    frontRemoved.remove(0, 200); // leaves the room at the front, where the capacity still counts it
    const QByteArray sharedSource = reserved("{\"id\":\"a\"}\n");
    // Copying a QByteArray shares its storage. The room is there, but the buffer is not the only
    // owner, so a copy is expected.
    const QByteArray shared = sharedSource;

    struct Case {
        const char *name;
        const QByteArray &buffer;
        QByteArrayView text;
        bool copies;
    };
    const Case cases[] = {
        {"whole buffer with room", oneLine, oneLine, false},
        {"first line, more bytes after it", twoLines, QByteArrayView(twoLines).first(twoLines.indexOf('\n')), false},
        {"no spare room", QByteArray("{\"id\":\"a\"}"), "{\"id\":\"a\"}", true},
        {"room only before the bytes", frontRemoved, frontRemoved, true},
        {"shared buffer", shared, QByteArrayView(shared).first(shared.indexOf('\n')), true},
        {"text outside the buffer", twoLines, "{\"id\":\"a\"}", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter adds up over the thread's life, so only its growth during this parse counts.
        const qint64 before = json::detail::threadCopiedBytes();
        QString id;
        EXPECT_TRUE(json::parse(c.buffer, c.text, [&](const json::Element &root) {
            Record record;
            ASSERT_TRUE(decodeJson(root, record));
            id = record.id;
        }));
        EXPECT_EQ(id, QStringLiteral("a"));
        EXPECT_EQ(json::detail::threadCopiedBytes() > before, c.copies);
    }
}

// Each worker thread keeps its parser for the life of the process: the room of one huge document must not stay
// with it.
TEST(JsonLines, ParsersGiveBackTheRoomOfALargeDocument)
{
    QByteArray large = R"({"a":")" + QByteArray(6 * 1024 * 1024, 'x') + R"("})";
    bool parsed = false;
    json::parse(std::string_view(large.constData(), size_t(large.size())), [&](const json::Element &) {
        parsed = true;
        // Shows that the parser did grow past the limit. Without this, the check after the parse
        // would also pass for a document too small to matter.
        EXPECT_GT(json::detail::threadParserCapacity(), json::detail::kRetainedCapacity);
    });
    EXPECT_TRUE(parsed);
    EXPECT_LE(json::detail::threadParserCapacity(), json::detail::kRetainedCapacity);

    // The large document becomes the first of two lines, so the room must also be given back when
    // a small document follows it in the same buffer.
    large += "\n{\"b\":1}\n";
    int lines = 0;
    json::forEachLine(large, [&](const json::Element &, qsizetype) { ++lines; });
    EXPECT_EQ(lines, 2);
    EXPECT_LE(json::detail::threadParserCapacity(), json::detail::kRetainedCapacity);
}

// Within one load the documents share the room the largest needed; after the load it is given back.
TEST(JsonLines, ALoadKeepsTheParsersRoomUntilItEnds)
{
    const QByteArray large = R"({"a":")" + QByteArray(6 * 1024 * 1024, 'x') + R"("})";
    const auto parseLarge = [&] {
        bool parsed = false;
        json::parse(large, [&](const json::Element &) { parsed = true; });
        return parsed;
    };
    {
        const json::LoadScope load;
        ASSERT_TRUE(parseLarge());
        // Outside a load this room would be gone once parse returned, as the test above shows.
        EXPECT_GT(json::detail::threadParserCapacity(), json::detail::kRetainedCapacity);
        {
            const json::LoadScope nested;
            ASSERT_TRUE(parseLarge());
        }
        // The inner scope has ended, but the outer one still holds the room: only the end of the
        // outermost load gives it back.
        EXPECT_GT(json::detail::threadParserCapacity(), json::detail::kRetainedCapacity);
        // A load that ends inside an outer parse leaves the outer document intact.
        json::parse(large, [&](const json::Element &root) {
            { const json::LoadScope inner; }
            // The string is read after the inner scope has ended. Had that released the parser's
            // memory, root would point at freed bytes.
            std::string_view text;
            EXPECT_EQ(root["a"].get(text), simdjson::SUCCESS);
            EXPECT_EQ(text.size(), size_t(6 * 1024 * 1024));
        });
    }
    EXPECT_LE(json::detail::threadParserCapacity(), json::detail::kRetainedCapacity);
}

// The room a large document needed is kept once for the next large one, on whichever thread it comes, until the
// loads are over.
TEST(JsonLines, TheNextLargeDocumentReusesTheRoomOfTheLast)
{
    const QByteArray large = R"({"a":")" + QByteArray(6 * 1024 * 1024, 'x') + R"("})";
    // Each load gets a thread of its own, which has ended by the time this returns. A parser kept
    // by that thread is gone with it, so the room measured afterwards is what the threads share.
    const auto loadOnAThread = [&] {
        std::thread([&] {
            const json::LoadScope load;
            EXPECT_TRUE(json::parse(large, [](const json::Element &) {}));
        }).join();
    };
    // Earlier tests in the same process may have left room behind, so the measuring starts from
    // none.
    json::releaseSpareRoom();
    loadOnAThread();
    const size_t kept = json::detail::spareCapacity();
    EXPECT_GE(kept, size_t(large.size()));

    // At 5 MiB it fits into the room left by the 6 MiB document. The equal capacity below then
    // shows reuse, since a fresh allocation would have been sized for the smaller text.
    const QByteArray smaller = R"({"a":")" + QByteArray(5 * 1024 * 1024, 'x') + R"("})";
    std::thread([&] {
        const json::LoadScope load;
        EXPECT_TRUE(json::parse(smaller, [&](const json::Element &) {
            // The room was taken, not allocated afresh.
            EXPECT_EQ(json::detail::threadParserCapacity(), kept);
            // While the parser uses the room it is not on offer to another thread.
            EXPECT_EQ(json::detail::spareCapacity(), 0U);
        }));
    }).join();
    // The load has ended and handed back the same room, not cut down to the smaller document.
    EXPECT_EQ(json::detail::spareCapacity(), kept);

    json::releaseSpareRoom();
    EXPECT_EQ(json::detail::spareCapacity(), 0U);
}

} // namespace
} // namespace kestrune
