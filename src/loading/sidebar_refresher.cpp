#include "loading/sidebar_refresher.h"

#include "base/main_thread.h"
#include "loading/session_watcher.h"

#include <QPointer>

#include <memory>
#include <mutex>

namespace kestrune {

SidebarRefresher::SidebarRefresher() : SidebarRefresher({}, {}, {}) {}

SidebarRefresher::SidebarRefresher(Load load, Clock clock, std::function<bool()> isWatching)
    : m_load(std::move(load)), m_clock(std::move(clock)), m_isWatching(std::move(isWatching))
{
    if (!m_load) {
        m_load = [](Changed changed, DataLoader::Sink sink) {
            DataLoader::shared().load(std::move(changed), std::move(sink));
        };
    }
    if (!m_isWatching)
        m_isWatching = [] { return SessionWatcher::shared().isWatching(); };
    m_lastFullRefresh = now();
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
}

SidebarRefresher::~SidebarRefresher() = default;

Date SidebarRefresher::now() const
{
    return m_clock.now ? m_clock.now() : Date::now();
}

void SidebarRefresher::start()
{
    m_timer.start(int(kTickSeconds * 1000));
}

void SidebarRefresher::tick()
{
    const double interval = m_isWatching() ? kFullReloadSeconds : kUnwatchedFullReloadSeconds;
    if (now().secondsSince(m_lastFullRefresh) >= interval) {
        m_changedProviders = std::nullopt;
        refresh();
    }
}

void SidebarRefresher::markChanged(const Changed &changed)
{
    if (!changed || !m_changedProviders)
        m_changedProviders = std::nullopt;
    else
        m_changedProviders->unite(*changed);
}

void SidebarRefresher::refresh()
{
    // A request during a load or its pause is remembered, never dropped: the agent's last write may bring
    // no further event, so one more load must follow.
    if (m_inFlight) {
        m_pending = true;
        return;
    }
    m_inFlight = true;
    Changed changed = std::exchange(m_changedProviders, QSet<Agent::ProviderType>());
    if (!changed || now().secondsSince(m_lastFullRefresh) > kFullReloadSeconds) {
        m_lastFullRefresh = now();
        changed = std::nullopt;
    }

    // Only the last update of the load counts; the earlier ones are states the sidebar need not draw.
    struct Latest {
        std::mutex mutex;
        std::optional<DataLoader::Update> update;
    };
    auto latest = std::make_shared<Latest>();
    DataLoader::Sink sink;
    sink.update = [latest](DataLoader::Update update) {
        std::lock_guard lock(latest->mutex);
        latest->update = std::move(update);
    };
    sink.finished = [latest, guard = QPointer<SidebarRefresher>(this)](int) {
        std::optional<DataLoader::Update> update;
        {
            std::lock_guard lock(latest->mutex);
            update = std::move(latest->update);
        }
        // The guard is read on the main thread only: a load finishing after the refresher is gone is ignored.
        runOnMainThread([guard, update = std::move(update)]() mutable {
            if (guard)
                guard->apply(std::move(update));
        });
    };
    m_load(std::move(changed), std::move(sink));
}

void SidebarRefresher::apply(std::optional<DataLoader::Update> update)
{
    if (update && update->scan >= appliedScan) {
        appliedScan = update->scan;
        if (onResult)
            onResult(update->projects);
    }
    auto ended = [guard = QPointer<SidebarRefresher>(this)] {
        if (guard)
            guard->cooldownEnded();
    };
    if (m_clock.after)
        m_clock.after(cooldown, std::move(ended));
    else
        QTimer::singleShot(int(cooldown * 1000), this, std::move(ended));
}

void SidebarRefresher::cooldownEnded()
{
    m_inFlight = false;
    if (std::exchange(m_pending, false))
        refresh();
}

} // namespace kestrune
