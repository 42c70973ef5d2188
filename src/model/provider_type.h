#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace simdjson::dom {
class element;
}

namespace kestrune::Agent {

// The agent kinds, in their fixed order: the position is the kind's number wherever kinds are compared or
// stored by order (the sidebar snapshot stores it), so never reorder or insert in the middle.
enum class ProviderType : quint8 {
    Claude,
    Openai, // the Codex agent
    Gemini,
    Opencode,
    Aider,
    Amazonq,
    Antigravity,
    Cline,
    Codebuddy,
    ContinueDev,
    Copilot,
    Crush,
    Cursor,
    Forge,
    Goose,
    Grok,
    Kimi,
    Kiro,
    Openhands,
    Openinterpreter,
    Pearai,
    Qwen,
    Unknown,
};

inline constexpr std::size_t kProviderTypeCount = 23;

// Every kind in declaration order, Unknown included.
[[nodiscard]] const std::array<ProviderType, kProviderTypeCount> &allProviderTypes();

// The stable text written wherever a kind is stored ("claude", "openai", "continue", ...).
[[nodiscard]] QString rawValue(ProviderType type);
// The user-facing name ("Claude Code", "Codex CLI", ...).
[[nodiscard]] QString displayName(ProviderType type);
// The name of the kind's icon among the application's images; for Unknown a symbol name.
[[nodiscard]] QString iconName(ProviderType type);

// Exact, case-sensitive match against the raw values; anything else (case names such as "continueDev"
// included) gives nothing.
[[nodiscard]] std::optional<ProviderType> providerTypeFromRaw(QStringView raw);
[[nodiscard]] std::optional<ProviderType> providerTypeFromRaw(std::string_view utf8);

// Every kind but Unknown, by display name in the current locale, ignoring case; stable.
[[nodiscard]] std::vector<ProviderType> providerTypesSortedByDisplayName();

// Kinds map one to one onto raw values, so hashing the number hashes alike exactly when the raw values do.
[[nodiscard]] inline size_t qHash(ProviderType type, size_t seed = 0) noexcept
{
    return ::qHash(quint8(type), seed);
}

// Reads a raw value; any other JSON value fails.
bool decodeJson(const simdjson::dom::element &value, ProviderType &out);

} // namespace kestrune::Agent
