/*
 * Checks the binary sidebar snapshot from bytes to disk: projects are encoded, decoded and
 * compared, the exact layout is pinned, and damaged input has to be refused as a whole. The byte
 * tests patch a valid encoding at computed offsets, so they depend on the layout that one test
 * spells out. Further tests cover preview cutting and the choice of the file's location. The file
 * tests write below a temporary folder with the umask cleared, then check modes, leftovers and
 * failures.
 */
#include "loading/sidebar_snapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kestrune {
namespace {

using Agent::Project;
using Agent::ProviderType;
using Agent::Session;

// Gives decode a lookup whose list is empty but not null, so what the tests compare has to come
// from the bytes.
CachedProjectReader::Lookup nothingPublished()
{
    return [] { return std::make_shared<const std::vector<Project>>(); };
}

std::optional<std::vector<Project>> decode(QByteArrayView bytes)
{
    return SidebarSnapshot::decode(bytes, nothingPublished());
}

// Each entry covers an edge: a fractional date, an absent, an empty and a non-ASCII preview, the
// distant past, an unknown provider and a project without sessions. The fraction .25 is exact in
// binary, so dates can be compared for equality.
std::vector<Project> sampleProjects()
{
    return {
        Project("-work-app", "/work/app", nullptr,
                {Session(QStringLiteral("fix the build"), "s1", "/home/u/.claude/projects/-work-app/s1.jsonl",
                         "-work-app", Date(1700000000.25), ProviderType::Claude),
                 // A file path that standardises differently: its store path is stored, not left empty.
                 Session(std::nullopt, "r2", "/home/u/.codex/./sessions/r2.jsonl", "codex", Date(1600000000),
                         ProviderType::Openai),
                 Session(QString(""), "u3", "/x/u3", "", Date::distantPast(), ProviderType::Unknown)},
                true),
        Project("empty", "/empty"),
        Project("-b", "/b", nullptr,
                {Session(QStringLiteral("ünïcödé ✓"), "g", "/g.json", "-b", Date(1), ProviderType::Gemini)},
                true),
    };
}

void expectSameLists(const std::vector<Project> &actual, const std::vector<Project> &expected)
{
    // A size mismatch ends this helper alone, before the loop could index past the shorter list;
    // the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(expected[i].path.toStdString());
        EXPECT_EQ(actual[i].id, expected[i].id);
        EXPECT_EQ(actual[i].path, expected[i].path);
        // Checked against true and not against the expected project, since the sample named
        // "empty" is built without the loaded flag and still has to come back as loaded.
        EXPECT_TRUE(actual[i].sessionsLoaded);
        EXPECT_TRUE(CachedProjectReader::isCached(actual[i]));
        EXPECT_EQ(actual[i].sessions, expected[i].sessions);
    }
}

TEST(SidebarSnapshot, RoundTripsEveryField)
{
    const auto projects = sampleProjects();
    const auto decoded = decode(SidebarSnapshot::encode(projects));
    ASSERT_TRUE(decoded);
    expectSameLists(*decoded, projects);
    // Absent and empty previews stay distinct; keys are rebuilt exactly.
    EXPECT_EQ((*decoded)[0].sessions[1].lastMessage(), std::nullopt);
    // An absent preview would fail here, because an optional without a value is unequal to one
    // holding an empty string.
    EXPECT_EQ((*decoded)[0].sessions[2].lastMessage(), QString(""));
    EXPECT_EQ((*decoded)[0].sessions[1].key().storePath, QStringLiteral("/home/u/.codex/sessions/r2.jsonl"));
}

TEST(SidebarSnapshot, WritesTheDocumentedLayout)
{
    const std::vector<Project> projects = {Project("i", "/p", nullptr,
                                                   {Session(std::nullopt, "s", "/f", "i", Date(0.5),
                                                            ProviderType::Openai)},
                                                   true)};
    // Strings are a four-byte little-endian length followed by their bytes, so "i" takes 5 bytes
    // and "/p" takes 6. The total size, 60, is passed explicitly because the data contains zero
    // bytes, at which a plain C string would end.
    QByteArray expected("KRSB\x02\0\0\0\x01\0\0\0"
                        "\x01\0\0\0i"
                        "\x02\0\0\0/p"
                        "\x01\0\0\0"
                        "\x01"          // Openai is the second kind
                        "\x01\0\0\0s"
                        "\x01\0\0\0i"
                        "\x02\0\0\0/f"
                        "\0\0\0\0"      // store path equal to the file path
                        "\0\0\0\0\0\0\xe0\x3f" // 0.5
                        "\xff\xff\xff\xff", // no preview
                        12 + 5 + 6 + 4 + 1 + 5 + 5 + 6 + 4 + 8 + 4);
    EXPECT_EQ(SidebarSnapshot::encode(projects).toHex(), expected.toHex());

    // An empty list is the header alone, and reads back as an empty list, not as no snapshot.
    const QByteArray empty = SidebarSnapshot::encode({});
    EXPECT_EQ(empty.size(), SidebarSnapshot::kHeaderSize);
    const auto decoded = decode(empty);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->empty());
}

TEST(SidebarSnapshot, RefusesEveryTruncatedPrefix)
{
    const QByteArray bytes = SidebarSnapshot::encode(sampleProjects());
    // Length 0 up to one byte short of the whole, so cuts fall inside the header, inside length
    // words and inside text. A cut right after the header fails too, since the count still
    // promises three projects.
    for (qsizetype length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(decode(QByteArrayView(bytes).first(length)));
    }
    // Bytes after the last project are ignored.
    EXPECT_TRUE(decode(bytes + QByteArray("trailing")));
}

QByteArray patched(QByteArray bytes, qsizetype offset, QByteArrayView replacement)
{
    // Replaces as many bytes as it inserts, so the later offsets stay valid. The array is taken by
    // value, which leaves the caller's good bytes untouched for the next case.
    bytes.replace(offset, replacement.size(), replacement.toByteArray());
    return bytes;
}

QByteArray word(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

TEST(SidebarSnapshot, RefusesForeignAndDamagedFiles)
{
    const std::vector<Project> one = {
        Project("i", "/p", nullptr, {Session(std::nullopt, "s", "/f", "i", Date(1), ProviderType::Claude)}, true)};
    const QByteArray good = SidebarSnapshot::encode(one);
    // The unpatched bytes must decode, or the refusals below would prove nothing about the
    // patches.
    ASSERT_TRUE(decode(good));
    // Header 12, project id "i" 5, path "/p" 6 and session count 4 put the kind byte at 27.
    // Changing a string in the project above shifts this offset.
    const qsizetype kindOffset = 12 + 5 + 6 + 4;
    // From 27, the kind takes 1, the two ids 5 each, the file path "/f" 6 and the empty store path
    // 4, which puts the date at 48.
    const qsizetype dateOffset = kindOffset + 1 + 5 + 5 + 6 + 4;
    double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN is passed on with an explicit length of 8, since its bytes include zeros that would
    // end a C string early.
    char nanBytes[8];
    std::memcpy(nanBytes, &nan, 8);

    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // Offset 4 holds the version, 8 the project count and 12 the length of the first id. The
    // length 0xFFFFFFFF means absent, which a preview may be but an id may not. 0x7FFFFFFF stays
    // positive even as a signed number, so it has to be compared with the bytes that are left.
    const Case cases[] = {
        {"wrong magic", patched(good, 0, "KRSA")},
        {"version 1", patched(good, 4, word(1))},
        {"version 3", patched(good, 4, word(3))},
        {"kind 23", patched(good, kindOffset, "\x17")},
        {"kind 255", patched(good, kindOffset, "\xff")},
        {"absent id", patched(good, 12, word(0xFFFFFFFF))},
        {"string longer than the file", patched(good, 12, word(0x7FFFFFFF))},
        {"more projects than bytes", patched(good, 8, word(0xFFFFFFF0))},
        {"more sessions than bytes", patched(good, 12 + 5 + 6, word(0xFFFFFFF0))},
        {"date not a number", patched(good, dateOffset, QByteArrayView(nanBytes, 8))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode(c.bytes));
    }
}

TEST(SidebarSnapshot, ReplacesInvalidUtf8AndKeepsTheRest)
{
    QByteArray bytes = SidebarSnapshot::encode(std::vector<Project>{
        Project("i", "/a\xc3\xa9", nullptr, {}, true), Project("j", "/next", nullptr, {}, true)});
    // Turn the "é" (C3 A9) into a broken sequence (C3 28) of the same length.
    const qsizetype at = bytes.indexOf("\xc3\xa9");
    // Changing one byte in place keeps the stored length true, so the text is damaged but the
    // structure is not.
    bytes[at + 1] = '(';
    const auto decoded = decode(bytes);
    ASSERT_TRUE(decoded);
    // The lone C3 becomes one replacement character, while 28 is a valid "(" of its own and
    // survives.
    EXPECT_EQ((*decoded)[0].path, QStringLiteral("/a\uFFFD("));
    // Lengths count bytes, not characters, so the reader is still in step when it reaches the
    // second project.
    EXPECT_EQ((*decoded)[1].path, QStringLiteral("/next"));
}

TEST(SidebarSnapshot, CutsPreviewsAtWholeCharacters)
{
    // Three emoji of two UTF-16 units each and two joiners make 8 units, yet count as one
    // character.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character
    const QString skin = QStringLiteral("\U0001F44D\U0001F3FD");                        // one character
    struct Case {
        const char *name;
        QString message;
        QString expected;
    };
    // The limit is 512 characters as a reader sees them, not UTF-16 units. At the edge, 511
    // letters and the family make 512 characters in 519 units, so the family stays whole and
    // "tail" goes. A hundred families are 800 units but just 100 characters, so nothing is cut.
    const Case cases[] = {
        {"600 letters", QString(600, u'x'), QString(512, u'x')},
        {"exactly 512", QString(512, u'y'), QString(512, u'y')},
        {"joined emoji at the edge", QString(511, u'a') + family + QStringLiteral("tail"), QString(511, u'a') + family},
        {"512 emoji with modifiers", skin.repeated(600), skin.repeated(512)},
        {"short text with many units", family.repeated(100), family.repeated(100)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode(SidebarSnapshot::encode(std::vector<Project>{
            Project("i", "/p", nullptr, {Session(c.message, "s", "/f", "i", Date(1), ProviderType::Claude)}, true)}));
        ASSERT_TRUE(decoded);
        EXPECT_EQ((*decoded)[0].sessions[0].lastMessage(), c.expected);
    }
}

TEST(SidebarSnapshot, LocationFollowsTheEnvironment)
{
    struct Case {
        const char *name;
        bool testing;
        bool overridden;
        QString xdg;
        QString home;
        std::optional<QString> expected;
    };
    // A trailing slash in the cache home is not doubled, and a relative or empty one falls back to
    // .cache under the home folder. The last two rows have usable folders and still give no path,
    // so the two flags win over the environment.
    const Case cases[] = {
        {"cache home", false, false, "/c/", "/h", QStringLiteral("/c/kestrune/Sidebar-v2.bin")},
        {"default cache", false, false, "", "/h", QStringLiteral("/h/.cache/kestrune/Sidebar-v2.bin")},
        {"relative cache home ignored", false, false, "rel", "/h", QStringLiteral("/h/.cache/kestrune/Sidebar-v2.bin")},
        {"no home", false, false, "", "", std::nullopt},
        {"under tests", true, false, "/c", "/h", std::nullopt},
        {"home overridden", false, true, "/c", "/h", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The flags and folders are passed in as arguments, so the cases need not change the
        // environment of the test process.
        EXPECT_EQ(SidebarSnapshot::filePathFor(c.testing, c.overridden, c.xdg, c.home), c.expected);
    }
    // This process runs under tests: no snapshot is read, and saving records nothing.
    EXPECT_EQ(SidebarSnapshot::filePath(), std::nullopt);
    EXPECT_EQ(SidebarSnapshot::load(), std::nullopt);
}

mode_t modeOf(const QString &path)
{
    struct stat status {};
    // Looks at the path itself without following a symbolic link. On failure the test is marked
    // failed and the zeroed status gives mode 0, which matches none of the expected modes.
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    // Keeps the permission and special bits and drops the file type, so the result can be compared
    // with 0700 or 0600 directly.
    return status.st_mode & 07777;
}

// Even with a permissive umask the file and its folder come out private.
class SnapshotFile : public testing::Test {
protected:
    // With no mask, modes are not narrowed for the writer: a folder asked for with 0777 would
    // really get 0777.
    void SetUp() override { m_oldMask = ::umask(0); }
    // The umask belongs to the whole process, so later tests would inherit the cleared one if it
    // were not put back.
    void TearDown() override { ::umask(m_oldMask); }

    QTemporaryDir m_root;
    mode_t m_oldMask = 0;
};

TEST_F(SnapshotFile, WritesAtomicallyAndPrivately)
{
    // Neither level exists yet, so the writer has to create both.
    const QString folder = m_root.filePath("cache/kestrune");
    const QString path = folder + "/Sidebar-v2.bin";
    const auto projects = sampleProjects();
    ASSERT_TRUE(SidebarSnapshot::writeFile(path, SidebarSnapshot::encode(projects)));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(m_root.filePath("cache")), 0700u); // created on the way
    EXPECT_EQ(modeOf(path), 0600u);
    const auto read = SidebarSnapshot::readFile(path, nothingPublished());
    ASSERT_TRUE(read);
    expectSameLists(*read, projects);

    // An existing folder and file that others could read are replaced by private ones; the older format's
    // file goes, and no temporary file is left behind.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    QFile old(folder + "/Sidebar-v1.json");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    ASSERT_TRUE(SidebarSnapshot::writeFile(path, SidebarSnapshot::encode({})));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    // Hidden files are listed as well, so a leftover temporary file with a leading dot would also
    // show up.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Sidebar-v2.bin"});
    // The file held three projects before, so a size of zero shows that the second write replaced
    // its content.
    EXPECT_EQ(SidebarSnapshot::readFile(path, nothingPublished())->size(), 0u);
}

TEST_F(SnapshotFile, FailuresLeaveNoSnapshotAndNoDamage)
{
    const QString path = m_root.filePath("Sidebar-v2.bin");
    EXPECT_EQ(SidebarSnapshot::readFile(path, nothingPublished()), std::nullopt); // missing

    // A folder where the file should be, a FIFO (which must not block), a foreign file.
    ASSERT_TRUE(QDir(m_root.path()).mkdir("Sidebar-v2.bin"));
    EXPECT_EQ(SidebarSnapshot::readFile(path, nothingPublished()), std::nullopt);
    const QString fifo = m_root.filePath("fifo.bin");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
    // blocking open would hang the test.
    EXPECT_EQ(SidebarSnapshot::readFile(fifo, nothingPublished()), std::nullopt);
    const QString foreign = m_root.filePath("foreign.bin");
    QFile file(foreign);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"projects\": []}");
    file.close();
    EXPECT_EQ(SidebarSnapshot::readFile(foreign, nothingPublished()), std::nullopt);

    // A write whose folder cannot exist fails and leaves what was there.
    EXPECT_FALSE(SidebarSnapshot::writeFile(foreign + "/Sidebar-v2.bin", SidebarSnapshot::encode({})));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{\"projects\": []}"));
}

} // namespace
} // namespace kestrune
