/*
 * Backs a plain pointer and size with either a heap buffer or a file mapping. Both kinds hang on
 * the same type-erased shared pointer, whose last copy frees the buffer or unmaps the pages. The
 * file readers check the size first and give either the full prefix asked for or nothing.
 */
#include "search/shared_bytes.h"

#include "store/file_descriptor.h"

#include <atomic>

#include <sys/mman.h>

namespace kestrune {

namespace {

std::atomic<qsizetype> g_liveMappings = 0;

struct Mapping {
    void *address = nullptr;
    size_t length = 0;

    Mapping(void *address, size_t length) : address(address), length(length) { ++g_liveMappings; }
    // A copy would unmap the same range twice and count it down twice.
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping()
    {
        ::munmap(address, length);
        --g_liveMappings;
    }
};

} // namespace

SharedBytes::SharedBytes(QByteArray bytes)
{
    auto owned = std::make_shared<const QByteArray>(std::move(bytes));
    // Taken from the array in its final place on the heap; moving the shared pointer afterwards
    // leaves this address valid.
    m_data = owned->constData();
    m_size = owned->size();
    m_storage = std::move(owned);
}

std::optional<SharedBytes> SharedBytes::readPrefix(const QString &path, qsizetype length)
{
    if (length < 0)
        return std::nullopt;
    const auto file = openRegularFileErrno(path, Links::Refuse);
    if (!file || file->status.st_size < length)
        return std::nullopt;
    QByteArray bytes(length, Qt::Uninitialized);
    // The buffer starts uninitialised, so a short read must fail rather than hand out bytes that
    // were never written.
    if (readAt(file->descriptor.get(), bytes.data(), length, 0) != length)
        return std::nullopt;
    return SharedBytes(std::move(bytes));
}

qsizetype SharedBytes::liveMappings()
{
    // Relaxed is enough for a mere count: no other data is read on the strength of it.
    return g_liveMappings.load(std::memory_order_relaxed);
}

std::optional<SharedBytes> SharedBytes::mapPrefix(const QString &path, qsizetype length)
{
    if (length < 0)
        return std::nullopt;
    const auto file = openRegularFileErrno(path, Links::Refuse);
    // Touching a mapped page that lies wholly beyond the end of the file raises SIGBUS, so a
    // shorter file is refused.
    if (!file || file->status.st_size < length)
        return std::nullopt;
    // mmap rejects a length of zero.
    if (length == 0)
        return SharedBytes();
    void *const address = ::mmap(nullptr, size_t(length), PROT_READ, MAP_PRIVATE, file->descriptor.get(), 0);
    if (address == MAP_FAILED)
        return std::nullopt;
    SharedBytes bytes;
    // The mapping stays valid after the descriptor is closed, so only the address and length are
    // kept.
    auto mapping = std::make_shared<const Mapping>(address, size_t(length));
    bytes.m_data = static_cast<const char *>(address);
    bytes.m_size = length;
    bytes.m_storage = std::move(mapping);
    return bytes;
}

} // namespace kestrune
