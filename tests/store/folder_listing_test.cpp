/*
 * Checks how file names that are not valid UTF-8 are shown and reported. escapedPath must turn
 * bytes that form no UTF-8 sequence into \xNN text and leave valid text as it is. The second test
 * builds a folder with good and undecodable names, then runs listSessionFiles and listFolder
 * inside one log scope: usable names come back from the call, while the undecodable ones are
 * collected by taking the log after each call.
 */
#include "store/folder_listing.h"

#include "model/unreadable.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {
namespace {

TEST(FolderListing, EscapesEveryByteThatIsNoPartOfUtf8)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString shown;
    };
    // Each bad byte is escaped on its own, and text beside it survives: in \xe2\x82z the sequence
    // lacks its third byte, so both bytes are escaped and the z stays.
    const Case cases[] = {
        {"text", "/a/caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", QStringLiteral("/a/café € 😀")},
        {"Latin-1", "/a/caf\xe9.jsonl", QStringLiteral("/a/caf\\xe9.jsonl")},
        {"lone continuation bytes", "\x80\xbf", QStringLiteral("\\x80\\xbf")},
        {"overlong form", "\xc0\xaf", QStringLiteral("\\xc0\\xaf")},
        {"surrogate", "\xed\xa0\x80", QStringLiteral("\\xed\\xa0\\x80")},
        {"past U+10FFFF", "\xf4\x90\x80\x80", QStringLiteral("\\xf4\\x90\\x80\\x80")},
        {"cut short at the end", "a\xe2\x82", QStringLiteral("a\\xe2\\x82")},
        {"cut short before text", "\xe2\x82z", QStringLiteral("\\xe2\\x82z")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escapedPath(c.bytes).toStdString(), c.shown.toStdString());
    }
}

// A listing reports each entry it would have given but cannot name, and gives the rest.
TEST(FolderListing, ReportsTheEntriesWhoseNamesAreNotText)
{
    const QTemporaryDir folder;
    // Paths are joined as bytes, since a QString could not carry the 0xff byte to the system
    // calls.
    const QByteArray base = QFile::encodeName(folder.path()) + '/';
    const auto make = [&](const QByteArray &name, bool isFolder) {
        const QByteArray path = base + name;
        if (isFolder) {
            ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
        } else {
            const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(file, 0);
            ::close(file);
        }
    };
    const QByteArray oddNames[] = {"s\xff.jsonl", "notes\xff.txt", "f\xff", ".hidden\xff.jsonl"};
    make(oddNames[0], false);
    make(oddNames[1], false);
    make(oddNames[2], true);
    make(oddNames[3], false);
    make("good.jsonl", false);
    make("folder.jsonl", true);

    const auto report = [&](const char *name) {
        const QString path = folder.path() + u'/' + QLatin1String(name);
        return Unreadable{Agent::ProviderType::Claude, path,
                          QStringLiteral("Cannot read %1: its name is not valid UTF-8").arg(path)};
    };
    UnreadableLog log;
    {
        // The listings are given no log: what they report reaches it through this scope, so both
        // calls must run while it lives.
        const UnreadableLog::Scope scope(log, Agent::ProviderType::Claude);
        const auto files = listSessionFiles(folder.path(), u"jsonl");
        ASSERT_TRUE(files);
        ASSERT_EQ(files->size(), 1u);
        EXPECT_EQ((*files)[0].name, QStringLiteral("good.jsonl"));
        // Neither the other extension nor the folder would be a session file: only the session file is reported.
        EXPECT_EQ(log.take(), std::vector<Unreadable>{report("s\\xff.jsonl")});

        const auto entries = listFolder(folder.path());
        ASSERT_TRUE(entries);
        EXPECT_EQ(entries->size(), 2u);
        // Folder order is not fixed, so the entries are sorted before the comparison. s\xff.jsonl
        // appears once although both calls met it, because the first take must have emptied the
        // log; the hidden name is left out.
        auto reported = log.take();
        std::sort(reported.begin(), reported.end(),
                  [](const Unreadable &a, const Unreadable &b) { return a.path < b.path; });
        EXPECT_EQ(reported, (std::vector<Unreadable>{report("f\\xff"), report("notes\\xff.txt"), report("s\\xff.jsonl")}));
    }
    // The folder's removal walks names as text and would leave these behind.
    for (const QByteArray &name : oddNames)
        EXPECT_EQ(::remove((base + name).constData()), 0) << name.toStdString();
}

} // namespace
} // namespace kestrune
