/*
 * Translates agent kinds to and from their stored text and supplies their display and icon names.
 * One constant table, indexed by the enum's number, backs both directions: names() goes from a
 * kind to its row, and providerTypeFromRaw scans the rows and turns the matching index back into a
 * kind. JSON decoding uses that same scan, so it accepts exactly the texts that rawValue writes.
 */
#include "model/provider_type.h"

#include "base/json.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace kestrune::Agent {

namespace {

struct Names {
    std::string_view raw;
    const char *display;
    const char *icon;
};

// Rows must stand in the order of ProviderType, since the row index is the enum value: Openai is 1
// and so finds "openai". Too many rows fail to compile, but swapped or missing ones do not.
constexpr std::array<Names, kProviderTypeCount> kNames = {{
    {"claude", "Claude Code", "icon-claude"},
    {"openai", "Codex CLI", "icon-gpt"},
    {"gemini", "Gemini CLI", "icon-gemini"},
    {"opencode", "OpenCode", "icon-opencode"},
    {"aider", "Aider", "icon-aider"},
    {"amazonq", "Amazon Q CLI", "icon-amazonq"},
    {"antigravity", "Antigravity", "icon-antigravity"},
    {"cline", "Cline", "icon-cline"},
    {"codebuddy", "CodeBuddy Code", "icon-codebuddy"},
    {"continue", "Continue", "icon-continue"},
    {"copilot", "Copilot", "icon-copilot"},
    {"crush", "Crush", "icon-crush"},
    {"cursor", "Cursor", "icon-cursor"},
    {"forge", "ForgeCode", "icon-forge"},
    {"goose", "Goose", "icon-goose"},
    {"grok", "Grok Build", "icon-grok"},
    {"kimi", "Kimi CLI", "icon-kimi"},
    {"kiro", "Kiro CLI", "icon-kiro"},
    {"openhands", "OpenHands", "icon-openhands"},
    {"openinterpreter", "Open Interpreter", "icon-interpreter"},
    {"pearai", "PearAI", "icon-pearai"},
    {"qwen", "Qwen Code", "icon-qwen"},
    {"unknown", "Unknown", "bubble.left.and.text.bubble.right"},
}};

// A number past the end, say 200, is clamped to 22, the Unknown row, so the index stays inside the
// table.
const Names &names(ProviderType type)
{
    return kNames[std::min<std::size_t>(std::size_t(type), kProviderTypeCount - 1)];
}

} // namespace

const std::array<ProviderType, kProviderTypeCount> &allProviderTypes()
{
    static const auto types = [] {
        std::array<ProviderType, kProviderTypeCount> all{};
        for (std::size_t i = 0; i < kProviderTypeCount; ++i)
            all[i] = ProviderType(i);
        return all;
    }();
    return types;
}

QString rawValue(ProviderType type)
{
    const std::string_view raw = names(type).raw;
    return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
}

QString displayName(ProviderType type)
{
    return QString::fromLatin1(names(type).display);
}

QString iconName(ProviderType type)
{
    return QString::fromLatin1(names(type).icon);
}

std::optional<ProviderType> providerTypeFromRaw(std::string_view utf8)
{
    for (std::size_t i = 0; i < kProviderTypeCount; ++i) {
        if (kNames[i].raw == utf8)
            return ProviderType(i);
    }
    return std::nullopt;
}

std::optional<ProviderType> providerTypeFromRaw(QStringView raw)
{
    for (std::size_t i = 0; i < kProviderTypeCount; ++i) {
        const std::string_view name = kNames[i].raw;
        // Compares through a Latin-1 view of the row, so no QString is built for each candidate.
        if (raw == QLatin1StringView(name.data(), qsizetype(name.size())))
            return ProviderType(i);
    }
    return std::nullopt;
}

std::vector<ProviderType> providerTypesSortedByDisplayName()
{
    std::vector<ProviderType> types(allProviderTypes().begin(), allProviderTypes().end());
    std::erase(types, ProviderType::Unknown);
    // The collator is made anew on each call, so a changed default locale takes effect at the next
    // one.
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(types.begin(), types.end(), [&collator](ProviderType left, ProviderType right) {
        return collator.compare(displayName(left), displayName(right)) < 0;
    });
    return types;
}

bool decodeJson(const json::Element &value, ProviderType &out)
{
    std::string_view raw;
    if (value.get(raw) != simdjson::SUCCESS)
        return false;
    const auto type = providerTypeFromRaw(raw);
    if (!type)
        return false;
    // Written only after both checks pass, so on failure the caller's value stays as it was.
    out = *type;
    return true;
}

} // namespace kestrune::Agent
