/*
 * Turns the projects and their sessions into a compact binary cache file and back, so that a list
 * can be had without scanning the stores. Saving goes through one process-wide writer whose tasks
 * run on the snapshot queue, while load() reads and decodes on the calling thread. Fields carry no
 * names or tags, so the encoding and decoding halves must agree on order and width. Decoding is
 * all or nothing: one refused field discards the whole list.
 */
#include "loading/sidebar_snapshot.h"

#include "base/delay_timer.h"
#include "base/serial_queue.h"
#include "loading/snapshot_writer.h"
#include "model/text_helpers.h"
#include "store/atomic_file.h"
#include "store/cache_folder.h"
#include "store/file_descriptor.h"

#include <QFile>
#include <QtEndian>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace kestrune::SidebarSnapshot {

namespace {

using Agent::Project;
using Agent::Session;

// The smallest records the format allows: a count never promises more records than the bytes left can hold,
// so a damaged count cannot make us reserve gigabytes.
constexpr qsizetype kMinimumProjectSize = 4 + 4 + 4;
// One kind byte, the lengths of four empty strings, the 8-byte date and the message's length or
// absent mark: 29 bytes. It only limits reserve(), but should follow encodeSession() when fields
// change.
constexpr qsizetype kMinimumSessionSize = 1 + 4 + 4 + 4 + 4 + 8 + 4;

class Encoder {
public:
    void bytes(const char *data, qsizetype size) { m_bytes.append(data, size); }
    void u8(quint8 value) { m_bytes.append(char(value)); }
    void u32(quint32 value)
    {
        char buffer[4];
        qToLittleEndian(value, buffer);
        bytes(buffer, 4);
    }
    // The bit pattern is stored, not a rounded text form, so a date comes back exactly. 1.0 is
    // written as six zero bytes, then F0 3F.
    void f64(double value)
    {
        quint64 bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        char buffer[8];
        qToLittleEndian(bits, buffer);
        bytes(buffer, 8);
    }
    // The length counts UTF-8 bytes, not characters: "é" becomes 2 as four bytes, then C3 A9.
    void string(const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        u32(quint32(utf8.size()));
        bytes(utf8.constData(), utf8.size());
    }
    void optionalString(const std::optional<QString> &text)
    {
        if (text)
            string(*text);
        else
            u32(kAbsent);
    }
    QByteArray take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
};

// Reads front to back; every read checks the bytes left first and fails without moving on.
class Decoder {
public:
    explicit Decoder(QByteArrayView bytes) : m_bytes(bytes) {}

    [[nodiscard]] qsizetype remaining() const { return m_bytes.size() - m_offset; }

    bool u8(quint8 &value)
    {
        if (remaining() < 1)
            return false;
        value = quint8(m_bytes[m_offset++]);
        return true;
    }
    bool u32(quint32 &value)
    {
        if (remaining() < 4)
            return false;
        value = qFromLittleEndian<quint32>(m_bytes.data() + m_offset);
        m_offset += 4;
        return true;
    }
    bool f64(double &value)
    {
        if (remaining() < 8)
            return false;
        const quint64 bits = qFromLittleEndian<quint64>(m_bytes.data() + m_offset);
        std::memcpy(&value, &bits, sizeof value);
        m_offset += 8;
        return true;
    }
    // Refuses the absent mark, since the text is required here. When the length exceeds the bytes
    // left, its own four bytes are already consumed; decode() gives up on the first failure, so
    // nothing reads on from there.
    bool string(QString &text)
    {
        quint32 length = 0;
        if (!u32(length) || length == kAbsent || qsizetype(length) > remaining())
            return false;
        text = QString::fromUtf8(m_bytes.sliced(m_offset, length));
        m_offset += length;
        return true;
    }
    // The absent mark in place of a length yields no text, which keeps a missing message apart
    // from an empty one of length 0.
    bool optionalString(std::optional<QString> &text)
    {
        quint32 length = 0;
        if (!u32(length))
            return false;
        if (length == kAbsent) {
            text.reset();
            return true;
        }
        if (qsizetype(length) > remaining())
            return false;
        text = QString::fromUtf8(m_bytes.sliced(m_offset, length));
        m_offset += length;
        return true;
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_offset = 0;
};

void encodeSession(Encoder &encoder, const Session &session)
{
    // The agent kind is stored as its enum number and used as an index into allProviderTypes() on
    // reading, so renumbering the kinds changes what existing files mean unless the format version
    // changes too.
    encoder.u8(quint8(session.providerType()));
    encoder.string(session.id());
    encoder.string(session.projectId());
    encoder.string(session.filePath());
    const QString &storePath = session.key().storePath;
    // An empty string stands for a store path equal to the file path, which saves writing the same
    // path twice.
    encoder.string(storePath == session.filePath() ? QString() : storePath);
    encoder.f64(session.lastModified().secondsSince1970());
    // Only the start of the message is kept, so a restored session may show a shorter one than the
    // session that was saved.
    if (const auto &message = session.lastMessage())
        encoder.string(firstCharacters(*message, kMessageCharacterLimit));
    else
        encoder.u32(kAbsent);
}

std::optional<Session> decodeSession(Decoder &decoder)
{
    quint8 kind = 0;
    QString id;
    QString projectId;
    QString filePath;
    QString storePath;
    double seconds = 0;
    std::optional<QString> lastMessage;
    // The fields are read left to right and the first failure stops the chain. The check on the
    // kind keeps the index into allProviderTypes() below in range.
    if (!decoder.u8(kind) || kind >= Agent::kProviderTypeCount || !decoder.string(id) || !decoder.string(projectId) ||
        !decoder.string(filePath) || !decoder.string(storePath) || !decoder.f64(seconds) ||
        !decoder.optionalString(lastMessage))
        return std::nullopt;
    // No real session is dated NaN or infinity: such a date means a damaged file, and it would upset the
    // orderings that sort by date.
    if (!std::isfinite(seconds))
        return std::nullopt;
    // The key's store path is derived from the file path again, which gives what was stored: a session's key
    // is always made from its own file.
    return Session(std::move(lastMessage), std::move(id), std::move(filePath), std::move(projectId), Date(seconds),
                   Agent::allProviderTypes()[kind]);
}

SnapshotWriter &processWriter()
{
    static SnapshotWriter *const writer = new SnapshotWriter(filePath(), [](double delay, std::function<void()> task) {
        // A task with no delay goes straight to the snapshot queue; a delayed one waits in the
        // timer first and is then queued, so the timer never runs the task itself.
        if (delay <= 0) {
            queue().async(std::move(task));
            return;
        }
        DelayTimer::shared().after(delay, [task = std::move(task)]() mutable { queue().async(std::move(task)); });
    });
    return *writer;
}

std::optional<QString> fileIn(const std::optional<QString> &cacheFolder)
{
    if (!cacheFolder)
        return std::nullopt;
    // The version is part of the name, so builds with different formats use separate files:
    // version 7 would give Sidebar-v7.bin.
    return *cacheFolder + QStringLiteral("/Sidebar-v%1.bin").arg(kFormatVersion);
}

} // namespace

std::optional<QString> filePathFor(bool testing, bool homeOverridden, const QString &xdgCacheHome, const QString &home)
{
    return fileIn(CacheFolder::pathFor(testing, homeOverridden, xdgCacheHome, home));
}

std::optional<QString> filePath()
{
    // Worked out once per process; later changes to the environment do not move the file.
    static const std::optional<QString> path = fileIn(CacheFolder::path());
    return path;
}

void save(std::shared_ptr<const std::vector<Project>> projects)
{
    processWriter().save(std::move(projects));
}

void flush()
{
    processWriter().flush();
}

void flushAndWait()
{
    queue().sync([] { flush(); });
}

std::optional<std::vector<Project>> load()
{
    const auto path = filePath();
    if (!path)
        return std::nullopt;
    return readFile(*path);
}

SerialQueue &queue()
{
    // Never destroyed: the quit flush may run while the process exits.
    static SerialQueue *const snapshotQueue = new SerialQueue(QStringLiteral("kestrune.sidebar-snapshot"));
    return *snapshotQueue;
}

// The header is the magic, the version and the project count, so an empty list encodes to 12
// bytes. Each project follows with its id, path, session count and sessions.
QByteArray encode(std::span<const Project> projects)
{
    Encoder encoder;
    encoder.bytes(kMagic, 4);
    encoder.u32(kFormatVersion);
    encoder.u32(quint32(projects.size()));
    for (const Project &project : projects) {
        encoder.string(project.id);
        encoder.string(project.path);
        encoder.u32(quint32(project.sessions.size()));
        for (const Session &session : project.sessions)
            encodeSession(encoder, session);
    }
    return encoder.take();
}

std::optional<std::vector<Project>> decode(QByteArrayView bytes, CachedProjectReader::Lookup published)
{
    // The size is checked first because both the comparison and the slice below need four bytes.
    if (bytes.size() < 4 || std::memcmp(bytes.data(), kMagic, 4) != 0)
        return std::nullopt;
    Decoder decoder(bytes.sliced(4));
    quint32 version = 0;
    quint32 projectCount = 0;
    if (!decoder.u32(version) || version != kFormatVersion || !decoder.u32(projectCount))
        return std::nullopt;

    // One reader serves every decoded project. An empty lookup falls back to the shared loader's
    // projects.
    const auto reader =
        std::make_shared<const CachedProjectReader>(published ? std::move(published)
                                                              : CachedProjectReader::sharedLoaderProjects());
    std::vector<Project> projects;
    // With 1200 bytes left, a count of 4,000,000 reserves room for 100 projects at most; the loop
    // then fails once the bytes run out.
    projects.reserve(size_t(std::min<qsizetype>(projectCount, decoder.remaining() / kMinimumProjectSize)));
    for (quint32 p = 0; p < projectCount; ++p) {
        QString id;
        QString path;
        quint32 sessionCount = 0;
        if (!decoder.string(id) || !decoder.string(path) || !decoder.u32(sessionCount))
            return std::nullopt;
        std::vector<Session> sessions;
        sessions.reserve(size_t(std::min<qsizetype>(sessionCount, decoder.remaining() / kMinimumSessionSize)));
        for (quint32 s = 0; s < sessionCount; ++s) {
            auto session = decodeSession(decoder);
            if (!session)
                return std::nullopt;
            sessions.push_back(std::move(*session));
        }
        projects.emplace_back(std::move(id), std::move(path), reader, std::move(sessions), true);
    }
    return projects;
}

std::optional<std::vector<Project>> readFile(const QString &path, CachedProjectReader::Lookup published)
{
    // Non-blocking open: a FIFO at the path must not hang the first load.
    const auto file = openRegularFileErrno(path);
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (!file || file->status.st_size > kMaximumFileSize)
        return std::nullopt;
    // Left uninitialized because the read fills it; truncate() below cuts off whatever was not
    // filled before anything looks at it.
    QByteArray bytes(qsizetype(file->status.st_size), Qt::Uninitialized);
    const qint64 filled = readAt(file->descriptor.get(), bytes.data(), bytes.size(), 0);
    if (filled < 0)
        return std::nullopt;
    // A file that shrank while we read is decoded as far as it goes, which the bounds checks refuse.
    bytes.truncate(qsizetype(filled));
    return decode(bytes, std::move(published));
}

bool writeFile(const QString &path, QByteArrayView bytes)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return false;
    // For a file directly under the root, left(0) would give an empty folder name, so "/" is set
    // explicitly.
    const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
    if (!CacheFolder::ensurePrivate(folder))
        return false;

    // The file holds project paths and prompts: it is private from the moment it exists.
    if (!AtomicFile::write(path, bytes))
        return false;
    ::unlink(QFile::encodeName(folder + QStringLiteral("/Sidebar-v1.json")).constData());
    // The old JSON file goes only after the new one is written, and the result of unlink() is
    // ignored: its absence must not make a finished write count as failed.
    return true;
}

} // namespace kestrune::SidebarSnapshot
