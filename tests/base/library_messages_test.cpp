/*
 * Checks that an open LibraryMessageScope takes what its own thread logs under Qt's categories or
 * the default one and logs it again as information under the scope's category, whose rules then
 * decide whether it appears. MessageCapture collects what gets through, and one comparison at the
 * end covers level, category, text and order.
 */
#include "base/library_messages.h"

#include "../message_capture.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kestrune {
namespace {

// Starts at warnings, so information is off until a filter rule turns it on; ownLog has no such
// limit.
Q_LOGGING_CATEGORY(quietLog, "kestrune.test.quiet", QtWarningMsg)
Q_LOGGING_CATEGORY(ownLog, "kestrune.test.own")
Q_LOGGING_CATEGORY(libraryLog, "qt.test.library") // as Qt's own categories are named

// One line a message.
std::string described(const std::vector<testing::CapturedMessage> &messages)
{
    QString lines;
    for (const auto &message : messages) {
        const char *level = message.type == QtInfoMsg ? "info" : message.type == QtWarningMsg ? "warning" : "other";
        lines += QStringLiteral("%1 %2: %3\n").arg(QLatin1String(level), message.category, message.text);
    }
    return lines.toStdString();
}

TEST(LibraryMessages, AScopeRoutesWhatQtSaysUnderTheProgramsRules)
{
    testing::MessageCapture capture;
    qCWarning(libraryLog, "outside any scope");
    {
        const LibraryMessageScope scope(quietLog());
        qCWarning(libraryLog, "Qt's category, information off");
        qWarning("uncategorised, information off");
        qCWarning(ownLog, "the program's own");
        // A scope holds for its own thread only, so this stays a warning; the join keeps the order
        // of the messages fixed.
        std::thread([] { qWarning("another thread"); }).join();
        {
            // Replaces the outer scope until it ends; the message after it falls under quietLog
            // again and is dropped.
            const LibraryMessageScope inner(ownLog());
            qWarning("the inner scope holds");
        }
        qWarning("the outer scope again");
    }
    QLoggingCategory::setFilterRules(QStringLiteral("kestrune.test.quiet.info=true"));
    {
        const LibraryMessageScope scope(quietLog());
        qCWarning(libraryLog, "information on");
    }
    // Filter rules hold for the whole process, so they are cleared for the tests that follow.
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(capture.finish().isEmpty());
    EXPECT_EQ(described(capture.messages()), "warning qt.test.library: outside any scope\n"
                                             "warning kestrune.test.own: the program's own\n"
                                             "warning default: another thread\n"
                                             "info kestrune.test.own: the inner scope holds\n"
                                             "info kestrune.test.quiet: information on\n");
}

} // namespace
} // namespace kestrune
