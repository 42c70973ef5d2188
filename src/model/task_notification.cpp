/*
 * Reads a notification block by plain text search, not with an XML parser, and words it for
 * display. parse() checks the opening tag and pulls each field through tagValue(), which gives
 * nothing for a missing or blank one; isFailure() and displayText() then work from the stored
 * status and summary.
 */
#include "model/task_notification.h"

#include <QLatin1StringView>

namespace kestrune {

std::optional<TaskNotification> TaskNotification::parse(QStringView text)
{
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace())
        ++start;
    const QStringView body = text.sliced(start);
    if (!body.startsWith(QLatin1StringView("<task-notification>")))
        return std::nullopt;

    // The tags are looked up in all of the rest: a missing or early "</task-notification>" loses nothing.
    TaskNotification notification;
    notification.taskId = tagValue(u"task-id", body);
    const auto summary = tagValue(u"summary", body);
    notification.status = tagValue(u"status", body);
    notification.outputFile = tagValue(u"output-file", body);
    notification.note = tagValue(u"note", body);
    notification.result = tagValue(u"result", body);
    // summary is the one field that is not optional, so a task id "b1" without a summary yields
    // "Background task b1".
    if (summary)
        notification.summary = *summary;
    else if (notification.taskId)
        notification.summary = QStringLiteral("Background task ") + *notification.taskId;
    else
        notification.summary = QStringLiteral("Background task update");
    return notification;
}

bool TaskNotification::isFailure() const
{
    if (!status)
        return false;
    const QString lowered = status->toLower();
    // Substrings catch the inflected forms: "Failed", "errored" and "killed" all match.
    return lowered.contains(u"fail") || lowered.contains(u"error") || lowered.contains(u"kill");
}

QString TaskNotification::displayText() const
{
    // Summary "Build Failed" with status "failed" stays as it is; with status "killed" it becomes
    // "Build Failed · killed".
    if (!status || summary.toLower().contains(status->toLower()))
        return summary;
    return summary + QStringLiteral(" \u00b7 ") + *status;
}

std::optional<QString> TaskNotification::tagValue(QStringView tag, QStringView text)
{
    const QString name = tag.toString();
    const QString open = QLatin1Char('<') + name + QLatin1Char('>');
    const qsizetype openAt = text.indexOf(open);
    if (openAt < 0)
        return std::nullopt;
    const qsizetype valueAt = openAt + open.size();
    const QString close = QLatin1StringView("</") + name + QLatin1Char('>');
    // Searching from valueAt skips a closing tag that stands before the opening one.
    const qsizetype closeAt = text.indexOf(close, valueAt);
    if (closeAt < 0)
        return std::nullopt;
    const QStringView value = text.sliced(valueAt, closeAt - valueAt).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value.toString();
}

} // namespace kestrune
