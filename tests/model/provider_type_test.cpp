/*
 * Pins down the mappings between a provider kind and its texts: raw value, display name, icon name
 * and JSON form. The raw values are checked in both directions and against their position, while
 * the names are checked where they can't be derived from the raw value. Parsing and JSON decoding
 * accept the exact raw value and nothing close to it. The sorting test changes the process-wide
 * default locale and has to put it back.
 */
#include "model/provider_type.h"

#include "base/json.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Agent::ProviderType;

TEST(ProviderType, RawValuesInTheirFixedOrder)
{
    // The order is stored by position (sidebar snapshot), so it is part of a file format.
    const char *const expected[] = {"claude",   "openai",  "gemini", "opencode", "aider",     "amazonq",
                                    "antigravity", "cline", "codebuddy", "continue", "copilot", "crush",
                                    "cursor",   "forge",   "goose",  "grok",     "kimi",      "kiro",
                                    "openhands", "openinterpreter", "pearai", "qwen", "unknown"};
    const auto &all = Agent::allProviderTypes();
    // Must stop the test on a mismatch, because the loop uses indexes of one list to read the
    // other.
    ASSERT_EQ(std::size(expected), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The enumerator's number equals its place in the list, so inserting a kind in the middle
        // shifts all those after it.
        EXPECT_EQ(all[i], ProviderType(i));
        EXPECT_EQ(Agent::rawValue(all[i]), QLatin1String(expected[i]));
        // Both overloads, for QString and for string_view, have to lead back to the same kind.
        EXPECT_EQ(Agent::providerTypeFromRaw(Agent::rawValue(all[i])), all[i]);
        EXPECT_EQ(Agent::providerTypeFromRaw(std::string_view(expected[i])), all[i]);
    }
}

TEST(ProviderType, NamesAndIconsWhereThePatternBreaks)
{
    struct Case {
        ProviderType type;
        const char *displayName;
        const char *iconName;
    };
    // For example, Openai has the raw value "openai" but shows as "Codex CLI" with "icon-gpt", and
    // Unknown has an icon name without the "icon-" prefix.
    const Case cases[] = {
        {ProviderType::Claude, "Claude Code", "icon-claude"},
        {ProviderType::Openai, "Codex CLI", "icon-gpt"},
        {ProviderType::ContinueDev, "Continue", "icon-continue"},
        {ProviderType::Forge, "ForgeCode", "icon-forge"},
        {ProviderType::Openinterpreter, "Open Interpreter", "icon-interpreter"},
        {ProviderType::Unknown, "Unknown", "bubble.left.and.text.bubble.right"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.displayName);
        EXPECT_EQ(Agent::displayName(c.type), QLatin1String(c.displayName));
        EXPECT_EQ(Agent::iconName(c.type), QLatin1String(c.iconName));
    }
}

TEST(ProviderType, OnlyExactRawValuesGiveAKind)
{
    // Near misses: other letter case, the enumerator's spelling, a word from a display name, empty
    // text and a trailing space. None is trimmed or folded into a match.
    for (const char *raw : {"Claude", "continueDev", "codex", "", "claude ", "CLAUDE"})
        EXPECT_EQ(Agent::providerTypeFromRaw(QString::fromLatin1(raw)), std::nullopt) << raw;
    EXPECT_EQ(Agent::providerTypeFromRaw(QStringLiteral("continue")), ProviderType::ContinueDev);
    // "unknown" is a raw value like the others, so it yields Unknown, whereas unrecognised text
    // yields nullopt. Callers can tell the two apart.
    EXPECT_EQ(Agent::providerTypeFromRaw(QStringLiteral("unknown")), ProviderType::Unknown);
}

TEST(ProviderType, SortedByDisplayNameInEnglish)
{
    // A default-constructed QLocale holds the current default, which makes this the value to
    // restore.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QStringList names;
    for (const ProviderType type : Agent::providerTypesSortedByDisplayName())
        names.append(Agent::displayName(type));
    // Restored before the comparison, so the default is back in place whatever its outcome.
    QLocale::setDefault(saved);

    // A space sorts before any letter: "Open Interpreter" before "OpenCode".
    const QStringList expected = {
        "Aider",      "Amazon Q CLI", "Antigravity", "Claude Code", "Cline",     "CodeBuddy Code",
        "Codex CLI",  "Continue",     "Copilot",     "Crush",       "Cursor",    "ForgeCode",
        "Gemini CLI", "Goose",        "Grok Build",  "Kimi CLI",    "Kiro CLI",  "Open Interpreter",
        "OpenCode",   "OpenHands",    "PearAI",      "Qwen Code"};
    // There are 22 names here against 23 kinds in the full list: Unknown is left out of the sorted
    // one.
    EXPECT_EQ(names, expected);
}

TEST(ProviderType, DecodesFromItsRawValueOnly)
{
    struct Case {
        const char *json;
        std::optional<ProviderType> expected;
    };
    const Case cases[] = {
        {R"("openai")", ProviderType::Openai},
        {R"("codex")", std::nullopt},
        {R"(1)", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        std::optional<ProviderType> decoded;
        // Each text is valid JSON, so parsing succeeds even where decoding refuses the value; the
        // two outcomes are checked separately.
        ASSERT_TRUE(json::parse(c.json, [&](const json::Element &root) {
            ProviderType type = ProviderType::Unknown;
            // Copied out only after a successful decode, so the initial Unknown can't pass for a
            // result.
            if (decodeJson(root, type))
                decoded = type;
        }));
        EXPECT_EQ(decoded, c.expected);
    }
}

} // namespace
} // namespace kestrune
