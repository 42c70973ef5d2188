#pragma once

#include "base/date.h"
#include "base/guarded.h"

#include <QHash>
#include <QString>

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrune {

// The part of FileStampCache that does not depend on the cached value: the stamp and how it is taken.
class FileStampCacheBase {
public:
    // What the cache compares to decide that a file is unchanged. A rewrite that keeps the size within the
    // same modification time cannot be seen.
    struct Stamp {
        Date modified; // last content modification, to the nanosecond as far as a double carries it
        qint64 size = 0;
        bool operator==(const Stamp &) const = default;
    };

    // One stat() call, following symbolic links; nothing when the file is missing or cannot be examined.
    [[nodiscard]] static std::optional<Stamp> stamp(const QString &path);

protected:
    FileStampCacheBase() = default;
    ~FileStampCacheBase() = default;
};

// Keeps one value derived from each file and hands it back while the file's stamp (modification time and
// size) is unchanged, so that a refresh re-parses only the files that changed. Each user owns one
// process-wide instance; entries are never removed.
// Thread: any (internally locked; the lock is never held while a value is computed).
template<typename Value>
class FileStampCache final : public FileStampCacheBase {
public:
    // The cached value for the file at path, or compute()'s result when the file changed or was never seen.
    // compute reads the file itself; the cache only examines it. A file that cannot be examined is computed
    // on every call and its result is not stored (an older entry for the path stays as it was).
    // Two concurrent calls for the same changed file may both compute; the later store wins. A computed value
    // for which keep() is false (a failure that a change of access rights, which leaves the stamp alone,
    // can mend) is returned without being stored.
    template<typename Compute, typename Keep = bool (*)(const Value &)>
        requires std::convertible_to<std::invoke_result_t<Compute &>, Value>
    [[nodiscard]] Value value(const QString &path, Compute &&compute,
                              Keep &&keep = [](const Value &) { return true; });

private:
    struct Entry {
        Stamp stamp;
        Value value;
    };

    Guarded<QHash<QString, Entry>> m_entries;
};

template<typename Value>
template<typename Compute, typename Keep>
    requires std::convertible_to<std::invoke_result_t<Compute &>, Value>
Value FileStampCache<Value>::value(const QString &path, Compute &&compute, Keep &&keep)
{
    const std::optional<Stamp> current = stamp(path);
    if (!current)
        return compute();

    std::optional<Value> cached = m_entries.withLock([&](const QHash<QString, Entry> &entries) -> std::optional<Value> {
        const auto found = entries.constFind(path);
        if (found == entries.cend() || found->stamp != *current)
            return std::nullopt;
        return found->value;
    });
    if (cached)
        return std::move(*cached);

    Value computed = compute();
    if (!keep(computed))
        return computed;
    m_entries.withLock([&](QHash<QString, Entry> &entries) { entries.insert(path, Entry{*current, computed}); });
    return computed;
}

} // namespace kestrune
