/*
 * Parses task notifications out of message text and checks what is shown for them. The text must
 * begin with the opening marker, after which each field is looked up by its own tag. Missing
 * fields are left empty, except that the summary always gets a text in the cases tried. The last
 * test fills notifications by hand to check the failure flag and the display line.
 */
#include "model/task_notification.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(TaskNotification, ParsesAllFields)
{
    const auto notification = TaskNotification::parse(
        u"\n  <task-notification>\n<task-id>b7</task-id>\n<status>completed</status>\n"
        u"<summary>  Build finished \n</summary><output-file>/tmp/out.log</output-file>"
        u"<note>see log</note><result>ok</result></task-notification>");
    ASSERT_TRUE(notification);
    // The members are in a different order from the tags above, with the task id last. The summary
    // has lost its outer blanks and line break.
    const TaskNotification expected{"Build finished", "completed", "/tmp/out.log", "see log", "ok", "b7"};
    EXPECT_EQ(*notification, expected);
}

TEST(TaskNotification, RecognisesOnlyTheExactOpeningMarker)
{
    // Leading whitespace is allowed, other text is not, and letter case matters. A closing tag is
    // not required, so the bare marker already parses.
    const std::pair<const char *, bool> cases[] = {
        {"\n   \t<task-notification><summary>x</summary>", true},
        {"<task-notification>", true},
        {"x<task-notification><summary>x</summary>", false},
        {"<TASK-NOTIFICATION><summary>x</summary>", false},
        {"<task-notification", false},
        {"", false},
    };
    for (const auto &[text, parses] : cases)
        EXPECT_EQ(TaskNotification::parse(QString::fromUtf8(text)).has_value(), parses) << text;
}

TEST(TaskNotification, FieldRules)
{
    struct Case {
        const char *name;
        const char *body; // after "<task-notification>"
        QString summary;
        std::optional<QString> status;
    };
    // Without a summary the task id is used, and without either a fixed text. The first opening
    // tag counts and its value runs to the next closing tag, so nested status tags give
    // "a<status>b". A blank or unclosed value is treated as absent.
    const Case cases[] = {
        {"task id stands in for the summary", "<task-id>abc123</task-id>", "Background task abc123", {}},
        {"neither summary nor task id", "<status>running</status>", "Background task update", "running"},
        {"summary tag is case-sensitive", "<Summary>Done</Summary>", "Background task update", {}},
        {"blank status is absent", "<summary>s</summary><status>   </status>", "s", {}},
        {"unclosed status is absent", "<summary>s</summary><status>failed", "s", {}},
        {"first status wins", "<summary>s</summary><status>a</status><status>b</status>", "s", "a"},
        {"value ends at the first closing tag", "<summary>s</summary><status>a<status>b</status></status>", "s",
         "a<status>b"},
        {"tags after the closing block still count", "</task-notification><summary>late</summary>", "late", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto notification = TaskNotification::parse(QStringLiteral("<task-notification>") + c.body);
        ASSERT_TRUE(notification);
        EXPECT_EQ(notification->summary, c.summary);
        EXPECT_EQ(notification->status, c.status);
    }
}

TEST(TaskNotification, FailureAndDisplayText)
{
    struct Case {
        const char *summary;
        std::optional<QString> status;
        bool failure;
        const char *display;
    };
    // Failure depends on the status alone, in any letter case: failed, error and killed count,
    // cancelled does not. The status is added after a dot unless the summary already contains it,
    // again ignoring case: "Build Completed in 3s" with "completed" stays as it is.
    const Case cases[] = {
        {"Tests ran", std::nullopt, false, "Tests ran"},
        {"Tests ran", "completed", false, "Tests ran · completed"},
        {"Tests ran", "cancelled", false, "Tests ran · cancelled"},
        {"Tests ran", "FAILED", true, "Tests ran · FAILED"},
        {"Tests ran", "Error", true, "Tests ran · Error"},
        {"Server", "KILLED", true, "Server · KILLED"},
        {"Build Completed in 3s", "completed", false, "Build Completed in 3s"},
        {"Shell was killed", "Killed", true, "Shell was killed"},
    };
    for (const auto &c : cases) {
        TaskNotification notification;
        notification.summary = QString::fromUtf8(c.summary);
        notification.status = c.status;
        EXPECT_EQ(notification.isFailure(), c.failure) << c.summary;
        EXPECT_EQ(notification.displayText(), QString::fromUtf8(c.display));
    }
}

} // namespace
} // namespace kestrune
