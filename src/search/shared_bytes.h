#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

namespace kestrune {

// Immutable bytes that stay valid while any copy is held: a buffer of our own, or the read-only mapping of
// one of the search index's own files. Copies share the storage. Thread: any (immutable).
//
// Only files that this program writes are mapped: an agent truncating a mapped file of its own would kill us
// with SIGBUS, while the index never shortens a file below the prefix a mapping covers.
class SharedBytes final {
public:
    SharedBytes() = default;
    explicit SharedBytes(QByteArray bytes);

    // The first length bytes of the file at path, mapped read-only. None when the file cannot be opened or
    // mapped, is a link or no regular file, or is shorter than length. A length of 0 gives empty bytes without mapping.
    [[nodiscard]] static std::optional<SharedBytes> mapPrefix(const QString &path, qsizetype length);
    // The same bytes read into a buffer of our own: for texts looked at once, which need no mapping.
    [[nodiscard]] static std::optional<SharedBytes> readPrefix(const QString &path, qsizetype length);
    // The mappings of this process that are still held: the kernel allows a process only so many.
    [[nodiscard]] static qsizetype liveMappings();

    [[nodiscard]] QByteArrayView view() const { return {m_data, m_size}; }
    [[nodiscard]] const char *data() const { return m_data; }
    [[nodiscard]] qsizetype size() const { return m_size; }
    [[nodiscard]] bool isEmpty() const { return m_size == 0; }

private:
    std::shared_ptr<const void> m_storage;
    const char *m_data = nullptr;
    qsizetype m_size = 0;
};

} // namespace kestrune
