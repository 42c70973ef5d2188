#pragma once

#include "model/provider_type.h"

#include <QHashFunctions>
#include <QString>

#include <functional>

namespace kestrune {

// The identity of a session across the whole program: a session's own id is unique only inside its store.
// Every Agent::Session derives its key when it is made; tables of sessions are keyed by it.
struct SessionKey {
    Agent::ProviderType provider = Agent::ProviderType::Unknown;
    QString storePath; // standardized: see standardizedStorePath
    QString localId;

    // "kind|store path|local id", nothing escaped: stable and readable, compared as a whole, never split.
    [[nodiscard]] QString description() const;

    // Compares kind, then store path, then local id.
    bool operator==(const SessionKey &) const = default;

    // A path as keys and change tests compare it: "." and ".." components resolved, repeated and trailing
    // "/" removed; symbolic links are not resolved. An already clean path comes back shared, not copied.
    [[nodiscard]] static QString standardizedStorePath(const QString &path);
};

[[nodiscard]] size_t qHash(const SessionKey &key, size_t seed = 0) noexcept;

} // namespace kestrune

template<>
struct std::hash<kestrune::SessionKey> {
    size_t operator()(const kestrune::SessionKey &key) const noexcept { return kestrune::qHash(key); }
};
