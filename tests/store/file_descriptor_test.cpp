/*
 * Checks the layers by which files are read and written: an owner that closes its descriptor,
 * functions that open a path, and reads and writes on the raw number. openRegularFile refuses file
 * types that openForReading accepts, and readWholeFile reports the same errors. Failures come as a
 * bare errno or as a ReadError with a code and a message. Files live in a temporary folder of each
 * test, where later steps may read what earlier ones left.
 */
#include "store/file_descriptor.h"

#include "base/json.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {
namespace {

bool isOpenDescriptor(int descriptor)
{
    // F_GETFD fails for a number that is not open. The answer tells of a particular file only as
    // long as no later open has been given the same number.
    return ::fcntl(descriptor, F_GETFD) != -1;
}

class FileDescriptorTest : public testing::Test {
protected:
    // The file is closed, and so flushed, when the function returns; a name used again replaces
    // the earlier file.
    QString write(const char *name, const QByteArray &bytes)
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    QTemporaryDir m_folder;
};

TEST_F(FileDescriptorTest, ClosesExactlyOnceWhereverOwnershipEnds)
{
    const QString path = write("f", "x");
    int raw = -1;
    {
        auto opened = openForReading(path);
        ASSERT_TRUE(opened);
        raw = opened->get();
        EXPECT_TRUE(::fcntl(raw, F_GETFD) & FD_CLOEXEC);
        // Ownership passes from opened to moved to assigned; only assigned may close the
        // descriptor, at the end of the block.
        FileDescriptor moved = std::move(opened).value();
        FileDescriptor assigned;
        assigned = std::move(moved);
        EXPECT_FALSE(moved.isOpen()); // NOLINT(bugprone-use-after-move): a moved-from descriptor owns nothing
        EXPECT_TRUE(isOpenDescriptor(raw));
    }
    EXPECT_FALSE(isOpenDescriptor(raw));

    // A duplicate, so closing it leaves standard input alone. release() hands the number to the
    // caller, and the reset() after it has nothing left to close.
    FileDescriptor released(::dup(STDIN_FILENO));
    const int kept = released.release();
    released.reset();
    EXPECT_TRUE(isOpenDescriptor(kept));
    ::close(kept);
}

TEST_F(FileDescriptorTest, OpeningSaysWhyAFileCannotBeRead)
{
    const QString missing = m_folder.filePath("missing");
    const auto notFound = openForReading(missing);
    ASSERT_FALSE(notFound);
    EXPECT_EQ(notFound.error().code, ReadError::Code::NotFound);
    EXPECT_EQ(notFound.error().message, "Cannot open " + missing + ": No such file or directory");
    EXPECT_EQ(openForReadingErrno(missing).error(), ENOENT);
    EXPECT_EQ(openRegularFile(missing).error(), notFound.error());
    EXPECT_EQ(openRegularFileErrno(missing).error(), ENOENT);

    // A FIFO without a writer opens at once (non-blocking); as a regular file it is refused, as is a folder.
    const QString fifo = m_folder.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        QString path;
        int errorNumber;
        QString message;
    };
    for (const Case &c : {Case{fifo, EINVAL, "Cannot read " + fifo + ": it is not a regular file"},
                          Case{m_folder.path(), EISDIR, "Cannot read " + m_folder.path() + ": Is a directory"}}) {
        SCOPED_TRACE(c.path.toStdString());
        // Both can be opened for reading; it is the check for a regular file that refuses them.
        EXPECT_TRUE(openForReading(c.path));
        EXPECT_EQ(openRegularFileErrno(c.path).error(), c.errorNumber);
        const auto refused = openRegularFile(c.path);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, c.message);
    }

    const auto file = openRegularFile(write("f", "12345"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status.st_size, 5);
    EXPECT_TRUE(file->descriptor.isOpen());
}

TEST_F(FileDescriptorTest, ReadAtFillsWhatTheFileHolds)
{
    const auto file = openForReading(write("f", "0123456789"));
    ASSERT_TRUE(file);
    struct Case {
        qint64 count;
        qint64 offset;
        QByteArray expected;
    };
    // At offset 8 of ten bytes only two are left, so a request for 4 gives 89. At the end, 10, and
    // far beyond it, 50, the result is 0 bytes and no error.
    const Case cases[] = {
        {4, 0, "0123"}, {4, 8, "89"}, {4, 10, ""}, {4, 50, ""}, {0, 3, ""}, {10, 0, "0123456789"},
    };
    for (const Case &c : cases) {
        QByteArray buffer(c.count, '-');
        const qint64 got = readAt(file->get(), buffer.data(), c.count, c.offset);
        EXPECT_EQ(buffer.left(got), c.expected) << c.count << " at " << c.offset;
    }
    // The descriptor's own position is not used: a read() after readAt still starts at 0.
    char first = 0;
    ASSERT_EQ(::read(file->get(), &first, 1), 1);
    EXPECT_EQ(first, '0');

    char buffer[4];
    errno = 0;
    EXPECT_EQ(readAt(-1, buffer, 4, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(FileDescriptorTest, ReadWholeFileTakesRegularFilesUpToTheLimit)
{
    const auto whole = readWholeFile(write("f", "0123456789"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole.value(), "0123456789");
    EXPECT_EQ(readWholeFile(write("empty", "")).value(), QByteArray());
    // Read with the parser's padding, so that the bytes are parsed where they lie and never grown or copied.
    QByteArray padded = readWholeFile(write("doc", "{\"a\":1}")).value();
    // constData() never detaches, so an equal address afterwards means that ensurePadding found
    // room enough and left the buffer where it was.
    const char *const data = padded.constData();
    EXPECT_TRUE(json::detail::hasPadding(padded));
    json::ensurePadding(padded);
    EXPECT_EQ(padded.constData(), data);

    // f still holds the ten bytes from the start of this test, one more than the limit of 9.
    const auto tooLarge = readWholeFile(m_folder.filePath("f"), 9);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().code, ReadError::Code::TooLarge);

    // Never waits on a FIFO, never reads a folder.
    const QString fifo = m_folder.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(readWholeFile(fifo).error(), openRegularFile(fifo).error());
    EXPECT_EQ(readWholeFile(m_folder.path()).error().code, ReadError::fromErrno("read", m_folder.path(), EISDIR).code);
    EXPECT_EQ(readWholeFile(m_folder.filePath("missing")).error().code, ReadError::Code::NotFound);
}

// Folder names may hold '%' (Grok names a project's folder by its percent-encoded path): a message shows the path
// as it is, never with a later argument written into it.
TEST_F(FileDescriptorTest, MessagesShowPathsWithPercentSignsAsTheyAre)
{
    // QString::arg takes %1 and %L1 for place markers, and %2F for marker %2 with an F after it,
    // so a path put into a message that is then filled in again would be damaged.
    for (const char *name : {"%2Fsrv%2Fapp", "%1", "a%2b%3", "100%", "%L1"}) {
        SCOPED_TRACE(name);
        const QString folder = m_folder.filePath(QString::fromUtf8(name));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString large = folder + QStringLiteral("/summary.json");
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // resize sets the length without writing the bytes: 1048577, one more than the limit of
        // 1048576.
        ASSERT_TRUE(file.resize((1 << 20) + 1));
        file.close();
        EXPECT_EQ(readWholeFile(large, 1 << 20).error().message.toStdString(),
                  ("Cannot read " + large + ": the file is larger than 1 MB").toStdString());

        const QString fifo = folder + QStringLiteral("/fifo");
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        EXPECT_EQ(readWholeFile(fifo).error().message.toStdString(),
                  ("Cannot read " + fifo + ": it is not a regular file").toStdString());
        const QString missing = folder + QStringLiteral("/missing");
        EXPECT_EQ(readWholeFile(missing).error().message.toStdString(),
                  ("Cannot open " + missing + ": No such file or directory").toStdString());
    }
}

TEST_F(FileDescriptorTest, WriteAllWritesEverythingOrSaysWhy)
{
    const QString path = m_folder.filePath("out");
    FileDescriptor out(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(out.isOpen());
    // The length is 3 MB and 7 bytes, so a write done in blocks of a usual size ends with a short
    // one.
    const QByteArray bytes(3 * 1024 * 1024 + 7, 'z');
    EXPECT_TRUE(writeAll(out.get(), bytes));
    // Nothing to write counts as success and, as the comparison below shows, adds nothing to the
    // file.
    EXPECT_TRUE(writeAll(out.get(), QByteArrayView()));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), bytes);

    const auto readOnly = openForReading(path);
    ASSERT_TRUE(readOnly);
    errno = 0;
    // The descriptor is open, but only for reading, and write reports that as EBADF too.
    EXPECT_FALSE(writeAll(readOnly->get(), "x"));
    EXPECT_EQ(errno, EBADF);
}

} // namespace
} // namespace kestrune
