/*
 * Checks how a report about an unreadable store finds the log that collects it. A Scope ties a log
 * and a provider to the current thread for its lifetime; reportUnreadable() takes no log and
 * reaches one through the innermost live scope, and take() hands the reports over and empties the
 * log. The second test covers the length limits.
 */
#include "model/unreadable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace kestrune {
namespace {

using Agent::ProviderType;

TEST(UnreadableLog, ReportsGoToTheInnermostScopeOfTheirThreadOnly)
{
    UnreadableLog outer;
    UnreadableLog inner;
    reportUnreadable(QStringLiteral("/nowhere"), QStringLiteral("no scope: dropped"));
    {
        const UnreadableLog::Scope scope(outer, ProviderType::Cline);
        reportUnreadable(QStringLiteral("/a"), QStringLiteral("Cannot read /a: damaged"));
        {
            const UnreadableLog::Scope nested(inner, ProviderType::Gemini);
            reportUnreadable(QStringLiteral("/b"), ReadError::fromErrno(QStringLiteral("list"), QStringLiteral("/b"), EACCES));
            // A missing part is no fault of the store: nothing to report.
            reportUnreadable(QStringLiteral("/c"), ReadError::fromErrno(QStringLiteral("open"), QStringLiteral("/c"), ENOENT));
        }
        // The nested scope has ended, so this goes to outer again, where it equals a report
        // already held and adds nothing.
        reportUnreadable(QStringLiteral("/a"), QStringLiteral("Cannot read /a: damaged")); // the same report once
        // Another thread has no scope of its own.
        std::thread([] { reportUnreadable(QStringLiteral("/d"), QStringLiteral("elsewhere")); }).join();
    }
    reportUnreadable(QStringLiteral("/e"), QStringLiteral("after the scope: dropped"));

    EXPECT_EQ(outer.take(), (std::vector<Unreadable>{
                                {ProviderType::Cline, QStringLiteral("/a"), QStringLiteral("Cannot read /a: damaged")}}));
    EXPECT_EQ(inner.take(), (std::vector<Unreadable>{{ProviderType::Gemini, QStringLiteral("/b"),
                                                      QStringLiteral("Cannot list /b: Permission denied")}}));
    EXPECT_TRUE(outer.take().empty());
}

TEST(UnreadableLog, CutsAReportOfAHugePathToOneLine)
{
    // What a store naming a session by a 1 MB id makes of an error.
    const QString path = u'/' + QString(1 << 20, u'a');
    // The path has 1,048,577 characters: the slash and 2^20 letters.
    const ReadError error = ReadError::notJson(path);
    // The 100 leaves room for the words around the shortened path.
    EXPECT_LE(error.message.size(), ReadError::kShownPathLimit + 100);
    EXPECT_TRUE(error.message.startsWith(QStringLiteral("Cannot read /aaa")));

    UnreadableLog log;
    {
        const UnreadableLog::Scope scope(log, ProviderType::Cline);
        reportUnreadable(path, path);
    }
    const auto reports = log.take();
    ASSERT_EQ(reports.size(), 1u);
    // The one character over the limit is the ellipsis U+2026 that marks the cut, checked below
    // for the error text.
    EXPECT_EQ(reports[0].path.size(), kUnreadableTextLimit + 1);
    EXPECT_EQ(reports[0].error.size(), kUnreadableTextLimit + 1);
    EXPECT_TRUE(reports[0].error.endsWith(QChar(0x2026)));
}

} // namespace
} // namespace kestrune
