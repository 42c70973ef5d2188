/*
 * Checks that date formatters render local time in the language of their locale and that the
 * shared formatter instances give the same strings when several threads use them together. The
 * first test compares formatted dates with literal strings. The second formats a set of dates on
 * one thread as the reference, lets six threads repeat that work, and compares their results once
 * they have all been joined.
 */
#include "model/display_dates.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kestrune {
namespace {

// Built from local wall-clock time, so the expectations hold in any time zone the tests run in.
Date localDate(int year, int month, int day, int hour, int minute)
{
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime));
}

TEST(DisplayDates, FormatsInTheLocaleAndLocalTime)
{
    const QLocale british(QLocale::English, QLocale::UnitedKingdom);
    const QLocale german(QLocale::German, QLocale::Germany);
    const Date morning = localDate(2025, 3, 3, 9, 5);
    const Date evening = localDate(2025, 3, 3, 23, 59);

    struct Case {
        const char *name;
        DateFormatter formatter;
        Date date;
        QString expected;
    };
    const Case cases[] = {
        {"the quoted word stays English", DateFormatter("'Today', HH:mm", german), morning, "Today, 09:05"},
        {"24-hour clock", DateFormatter("'Today', HH:mm", QLocale(QLocale::English, QLocale::UnitedStates)), evening,
         "Today, 23:59"},
        {"abbreviated month", DateFormatter("d MMM, HH:mm", british), morning, "3 Mar, 09:05"},
        {"month in the locale's language", DateFormatter("d MMM, HH:mm", german), evening, QString::fromUtf8("3 M\xc3\xa4rz, 23:59")},
        {"medium date, short time", DateFormatter::mediumDateShortTime(british), evening, "3 Mar 2025, 23:59"},
        {"medium date in German", DateFormatter::mediumDateShortTime(german), morning, "03.03.2025, 09:05"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.formatter.string(c.date), c.expected) << c.name;
}

TEST(DisplayDates, SharedFormattersServeManyThreadsAtOnce)
{
    const DateFormatter *formatters[] = {&todayTimeFormatter(), &dayMonthTimeFormatter(), &mediumDateTimeFormatter()};
    EXPECT_EQ(&todayTimeFormatter(), formatters[0]);
    // The clock moves on between calls, so just the prefix can be compared here.
    EXPECT_TRUE(todayTimeFormatter().string(Date::now()).startsWith("Today, "));

    std::vector<Date> dates;
    // Hour and minute follow the day, so day 28 becomes 04:56 and no two dates share a time. A
    // string that ends up in the wrong place therefore shows as a mismatch.
    for (int day = 1; day <= 28; ++day)
        dates.push_back(localDate(2024, 2, day, day % 24, day * 2));
    std::vector<QString> expected;
    for (const auto *formatter : formatters)
        for (const Date date : dates)
            expected.push_back(formatter->string(date));

    // Each thread fills a slot of its own, so every thread's last round is checked.
    std::vector<std::vector<QString>> results(6);
    std::vector<std::thread> threads;
    for (auto &result : results) {
        // The slot pointer is copied into the lambda because the thread runs on after the loop has
        // moved to the next result. The vector already has its full size, so the pointer stays
        // valid.
        threads.emplace_back([&formatters, &dates, slot = &result] {
            for (int round = 0; round < 20; ++round) {
                std::vector<QString> strings;
                for (const auto *formatter : formatters)
                    for (const Date date : dates)
                        strings.push_back(formatter->string(date));
                *slot = std::move(strings);
            }
        });
    }
    // Joining comes before the comparison because the threads write to the results and read the
    // dates by reference.
    for (auto &thread : threads)
        thread.join();
    for (const auto &result : results)
        EXPECT_EQ(result, expected);
}

} // namespace
} // namespace kestrune
