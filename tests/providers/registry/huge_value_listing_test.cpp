// Listing a home whose stores each open with a prompt of a megabyte: every provider lists the same sessions with
// the same (cut) titles as for normal prompts, without converting or copying the whole prompt as text.

#include "base/json.h"
#include "model/provider_registry.h"
#include "providers/registry/providers.h"

#include "kestrune_fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <set>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#include <sanitizer/allocator_interface.h>
#define KESTRUNE_ALLOCATION_HOOKS 1
#endif
#endif

namespace kestrune {
namespace {

using Agent::ProviderType;

constexpr qsizetype kValueBytes = 1024 * 1024;

// The prompt put in front of each store's first text: its cut ends before an emoji that the limit halves.
QByteArray longPrompt()
{
    return QByteArray(Agent::Session::kLastMessageLimit - 1, 'a') + "\xf0\x9f\x98\x80"
           + QByteArray(kValueBytes, 'b');
}

QString cutPrompt()
{
    return QString(Agent::Session::kLastMessageLimit - 1, u'a');
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(path.section(u'/', 0, -2)));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void makeDatabase(const QString &path, const QByteArray &script)
{
    ASSERT_TRUE(QDir().mkpath(path.section(u'/', 0, -2)));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, script.constData(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    sqlite3_close(db);
}

// The fixture home under folder, the first text value of each store (and the Aider history's first entry) begun
// with prompt.
void writeHome(const QString &folder, const QByteArray &prompt)
{
    const QString source = QStringLiteral(KESTRUNE_FIXTURES "/home");
    QDirIterator walk(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString from = walk.next();
        const QString to = folder + u'/' + from.sliced(source.size() + 1);
        QFile file(from);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray content = file.readAll().replace("@HOME@", QFile::encodeName(folder));
        if (!prompt.isEmpty() && to.endsWith(u".md")) {
            content.insert(content.indexOf("\n\n") + 2, prompt);
        } else if (!prompt.isEmpty()) {
            for (const QByteArray opening : {"\"text\":\"", "\"text\": \"", "\"content\":\"", "\"content\": \""}) {
                if (const qsizetype at = content.indexOf(opening); at >= 0) {
                    content.insert(at + opening.size(), prompt);
                    break;
                }
            }
        }
        if (to.endsWith(u".sql"))
            makeDatabase(to.chopped(4), content);
        else
            writeFile(to, content);
    }
}

std::string describe(const std::optional<QString> &title)
{
    if (!title)
        return "no title";
    return '"' + title->left(40).toStdString() + "\" (" + std::to_string(title->size()) + " units)";
}

// Each session's list text by its id.
std::map<QString, std::optional<QString>> listing(ProviderType kind, const QString &home)
{
    std::map<QString, std::optional<QString>> titles;
    const auto provider = Agent::makeProvider(kind, home);
    if (!provider)
        return titles;
    provider->projects([&](Agent::Project project) {
        for (const auto &session : project.loadSessions())
            titles.emplace(session.id(), session.lastMessage());
    });
    return titles;
}

std::atomic<bool> recording{false};
std::atomic<size_t> largestAllocation{0};

#ifdef KESTRUNE_ALLOCATION_HOOKS
void onAllocation(const volatile void *, size_t size)
{
    if (!recording.load(std::memory_order_relaxed))
        return;
    size_t largest = largestAllocation.load(std::memory_order_relaxed);
    while (size > largest && !largestAllocation.compare_exchange_weak(largest, size))
        ;
}

void onFree(const volatile void *) {}
#endif

// The largest single block the heap handed out while work ran; nothing without the sanitizer's hooks.
template<typename F>
std::optional<size_t> largestAllocationOf(F &&work)
{
#ifdef KESTRUNE_ALLOCATION_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree) != 0;
    largestAllocation = 0;
    recording = installed;
    work();
    recording = false;
    if (installed)
        return largestAllocation.load();
#else
    work();
#endif
    return std::nullopt;
}

class HugeValueListing : public testing::Test {
protected:
    static void SetUpTestSuite() { installProviders(); }
    static void TearDownTestSuite() { Agent::installProviderRegistry({}); }

    QTemporaryDir m_plain;
    QTemporaryDir m_huge;
};

TEST_F(HugeValueListing, KeepsTitlesAndConvertsOnlyTheirHeads)
{
    writeHome(m_plain.path(), {});
    writeHome(m_huge.path(), longPrompt());
    // The thread's parser grows once, for a document larger than any store's: later parses allocate nothing.
    EXPECT_TRUE(json::parse('"' + std::string(2 * kValueBytes, 'x') + '"', [](const json::Element &) {}));
    // The kinds whose list text is the lengthened value; every other kind keeps its title, but for those that read
    // a bounded head of each transcript for it (their own tests cover what a line past it gives).
    const std::set<ProviderType> titledByPrompt = {ProviderType::Gemini,  ProviderType::Codebuddy,
                                                   ProviderType::Copilot, ProviderType::Kiro,
                                                   ProviderType::Openhands, ProviderType::Qwen};
    const std::set<ProviderType> readingHeads = {ProviderType::Claude, ProviderType::Openai};
    // Codex reads its first prompt through windows that grow to 4 MiB, however long the prompt is.
    const std::set<ProviderType> unbounded = {ProviderType::Openai};
    for (const ProviderType kind : Agent::allProviderTypes()) {
        SCOPED_TRACE(Agent::rawValue(kind).toStdString());
        const auto plain = listing(kind, m_plain.path());
        std::map<QString, std::optional<QString>> huge;
        const auto largest = largestAllocationOf([&] { huge = listing(kind, m_huge.path()); });

        ASSERT_EQ(huge.size(), plain.size());
        for (const auto &[id, title] : huge) {
            if (readingHeads.contains(kind))
                break;
            SCOPED_TRACE(id.toStdString());
            ASSERT_TRUE(plain.contains(id));
            const auto expected = titledByPrompt.contains(kind) ? std::optional(cutPrompt()) : plain.at(id);
            EXPECT_TRUE(title == expected) << describe(title) << " instead of " << describe(expected);
        }
        // Reading the store takes a block of its size; a whole prompt as UTF-16 text takes twice that.
        if (largest && !unbounded.contains(kind)) {
            EXPECT_LT(*largest, size_t(kValueBytes) * 3 / 2);
        }
    }
}

} // namespace
} // namespace kestrune
