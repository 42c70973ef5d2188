#include "model/unreadable.h"

#include "model/text_helpers.h"

#include <utility>

namespace kestrune {

namespace {

thread_local UnreadableLog *currentLog = nullptr;
thread_local Agent::ProviderType currentKind = Agent::ProviderType::Unknown;

} // namespace

UnreadableLog::Scope::Scope(UnreadableLog &log, Agent::ProviderType kind)
    : m_previousLog(std::exchange(currentLog, &log)), m_previousKind(std::exchange(currentKind, kind))
{
}

UnreadableLog::Scope::~Scope()
{
    currentLog = m_previousLog;
    currentKind = m_previousKind;
}

void UnreadableLog::add(Unreadable report)
{
    const QString key = QString::number(int(report.kind)) + u'\0' + report.path + u'\0' + report.error;
    std::lock_guard lock(m_mutex);
    if (!m_seen.contains(key)) {
        m_seen.insert(key);
        m_reports.push_back(std::move(report));
    }
}

std::vector<Unreadable> UnreadableLog::take()
{
    std::lock_guard lock(m_mutex);
    m_seen.clear();
    return std::exchange(m_reports, {});
}

void reportUnreadable(const QString &path, const QString &error)
{
    if (currentLog)
        currentLog->add(Unreadable{currentKind, truncatedToCharacters(path, kUnreadableTextLimit),
                                   truncatedToCharacters(error, kUnreadableTextLimit)});
}

void reportUnreadable(const QString &path, const ReadError &error)
{
    if (error.code != ReadError::Code::NotFound)
        reportUnreadable(path, error.message);
}

} // namespace kestrune
