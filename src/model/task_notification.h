#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace kestrune {

// The fields of a "<task-notification>" block that an agent injects as a user message when one of its
// background tasks (a shell command, a sub-agent) finishes or changes state. A plain value; thread: any.
struct TaskNotification {
    QString summary;
    std::optional<QString> status;
    std::optional<QString> outputFile;
    std::optional<QString> note;
    std::optional<QString> result;
    std::optional<QString> taskId;

    // Nothing unless the text, after leading white space, opens with "<task-notification>".
    [[nodiscard]] static std::optional<TaskNotification> parse(QStringView text);

    // The status names a failure, an error or a kill, in any letter case.
    [[nodiscard]] bool isFailure() const;
    // The summary, followed by " · " and the status unless the summary already says it.
    [[nodiscard]] QString displayText() const;

    // The trimmed text between the first "<tag>" and the first "</tag>" after it; nothing when either is
    // missing or the value is blank.
    [[nodiscard]] static std::optional<QString> tagValue(QStringView tag, QStringView text);

    bool operator==(const TaskNotification &) const = default;
};

} // namespace kestrune
