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

} // namespace
} // namespace kestrune
