/*
 * Covers the key that identifies a session by provider kind, store path and session id. Paths are
 * standardized before they enter a key, so two spellings of one file give equal keys. Equality,
 * hashing and the text form are checked on keys built by one helper.
 */
#include "model/session_key.h"

#include <QSet>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Agent::ProviderType;

// Standardizes the path itself, as the tests compare keys field by field and rely on this step for
// "/a/b/../c.json".
SessionKey key(ProviderType provider, const char *path, const char *id)
{
    return {provider, SessionKey::standardizedStorePath(QString::fromUtf8(path)), QString::fromUtf8(id)};
}

TEST(SessionKey, TextFormJoinsKindPathAndIdUnescaped)
{
    EXPECT_EQ(key(ProviderType::Claude, "/Users/me/.claude/projects/x/abc.jsonl", "abc").description(),
              QStringLiteral("claude|/Users/me/.claude/projects/x/abc.jsonl|abc"));
    // Separators inside the path or id are not escaped, so the text can't be split back into its
    // three parts with certainty.
    EXPECT_EQ(key(ProviderType::ContinueDev, "/a|b/s.json", "i|d").description(),
              QStringLiteral("continue|/a|b/s.json|i|d"));
}

TEST(SessionKey, IdentityAcrossKindsFilesAndIds)
{
    struct Case {
        const char *name;
        SessionKey left;
        SessionKey right;
        bool equal;
    };
    const Case cases[] = {
        {"same id, other kind", key(ProviderType::Qwen, "/s/x.json", "x"), key(ProviderType::Gemini, "/s/x.json", "x"),
         false},
        {"same id, other file", key(ProviderType::Qwen, "/s/a.json", "x"), key(ProviderType::Qwen, "/s/b.json", "x"),
         false},
        {"shared store, other id", key(ProviderType::Cursor, "/db/state.vscdb", "1"),
         key(ProviderType::Cursor, "/db/state.vscdb", "2"), false},
        {"dot-dot resolved", key(ProviderType::Gemini, "/a/b/../c.json", "x"), key(ProviderType::Gemini, "/a/c.json", "x"),
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.left == c.right, c.equal);
        // Equal keys must also hash alike, or the set would hold two entries where one is
        // expected.
        EXPECT_EQ(QSet<SessionKey>({c.left, c.right}).size(), c.equal ? 1 : 2);
    }
}

TEST(SessionKey, StandardizedStorePath)
{
    struct Case {
        const char *input;
        const char *expected;
    };
    // The work is done on the text: in "/a/./b/../c.jsonl" the "." goes and ".." takes "b" with
    // it, leaving "/a/c.jsonl". The root keeps its slash, and an empty path stays empty.
    const Case cases[] = {
        {"/a/./b/../c.jsonl", "/a/c.jsonl"},
        {"/a/b/", "/a/b"},
        {"/a//b", "/a/b"},
        {"/a/..b/.c/d..", "/a/..b/.c/d.."}, // dots inside names are names
        {"/a/b.jsonl", "/a/b.jsonl"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SessionKey::standardizedStorePath(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected))
            << c.input;
}

} // namespace
} // namespace kestrune
