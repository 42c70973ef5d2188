#pragma once

#include "base/date.h"
#include "loading/data_loader.h"
#include "model/agent.h"

#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace kestrune {

// Decides when the sidebar's project list is reloaded after the first load, and how much of it: merges the
// requests that arrive while a load runs or pauses into one more load, turns old or unknown change sets
// into full reloads, keeps one load running at a time, and hands on only the last list of each load, only
// when it is not older than what the sidebar shows. Owned by the sidebar. Thread: main only.
class SidebarRefresher final : public QObject {
public:
    // Agent kinds to rescan; none means every agent.
    using Changed = std::optional<QSet<Agent::ProviderType>>;
    // Starts one load; the sink receives its updates on loader threads.
    using Load = std::function<void(Changed changed, DataLoader::Sink sink)>;

    // Time as the refresher sees it; tests drive both from a fake clock.
    struct Clock {
        std::function<Date()> now;
        // Runs the function on the main thread after the delay.
        std::function<void(double seconds, std::function<void()> function)> after;
    };

    static constexpr double kTickSeconds = 30;
    static constexpr double kFullReloadSeconds = 300;         // at most this long between full loads
    static constexpr double kUnwatchedFullReloadSeconds = 60; // while the store watcher is not watching

    // The shared loader, the system clock and the shared store watcher's flag.
    SidebarRefresher();
    // Each argument may be empty for its default.
    SidebarRefresher(Load load, Clock clock, std::function<bool()> isWatching);
    ~SidebarRefresher() override;

    // Receives the projects of each applied result, on the main thread.
    std::function<void(const std::vector<Agent::Project> &projects)> onResult;
    // The pause after each result before the next load may start.
    double cooldown = 4.0;

    // Starts (or restarts) the 30 s timer that calls tick().
    void start();
    // Records agents whose stores changed; none means unknown or all, and absorbs every later partial set
    // until a load takes it.
    void markChanged(const Changed &changed);
    // Requests a load now; while a load runs or pauses, exactly one more follows the pause.
    void refresh();
    // Asks for a full load when the last one is old enough.
    void tick();
    // Takes the last update of a load (none when the load yielded nothing); the pause starts.
    void apply(std::optional<DataLoader::Update> update);
    void cooldownEnded();

    // The scan number of the newest list the sidebar shows; the sidebar's first load raises it too.
    int appliedScan = 0;

    [[nodiscard]] bool isInFlight() const { return m_inFlight; }
    [[nodiscard]] bool isPending() const { return m_pending; }
    [[nodiscard]] const Changed &changedProviders() const { return m_changedProviders; }
    [[nodiscard]] Date lastFullRefresh() const { return m_lastFullRefresh; }

private:
    [[nodiscard]] Date now() const;

    Load m_load;
    Clock m_clock;
    std::function<bool()> m_isWatching;
    bool m_inFlight = false;
    bool m_pending = false;
    Changed m_changedProviders = QSet<Agent::ProviderType>();
    Date m_lastFullRefresh;
    QTimer m_timer;
};

} // namespace kestrune
