#include "loading/sidebar_list_feed.h"

#include "base/background_work.h"
#include "base/pool_task.h"
#include "base/process_pool.h"

#include <QThreadPool>

namespace kestrune {

namespace {

// One thread: the lists of a load replace one another, and only the newest is worth making.
QThreadPool &rowsPool()
{
    // Never destroyed: quitting stops the making and waits for it.
    static QThreadPool &pool = makeProcessPool(QStringLiteral("kestrune.sidebar.rows"), 1);
    return pool;
}

} // namespace

std::shared_ptr<SidebarListFeed> SidebarListFeed::make(std::function<void()> ready, Run run)
{
    if (!run)
        run = [](std::function<void()> task) { startTask(rowsPool(), std::move(task)); };
    return std::shared_ptr<SidebarListFeed>(new SidebarListFeed(std::move(ready), std::move(run)));
}

SidebarListFeed::SidebarListFeed(std::function<void()> ready, Run run) : m_ready(std::move(ready)), m_run(std::move(run))
{
}

void SidebarListFeed::put(DataLoader::Update update)
{
    // Nothing would wait for the rows' thread.
    if (quitRequested())
        return;
    const bool start = m_state.withLock([&update](State &state) {
        state.toMake = std::move(update);
        return !std::exchange(state.making, true);
    });
    if (start)
        m_run([self = shared_from_this()] { self->makeRows(); });
}

std::optional<DataLoader::Update> SidebarListFeed::nextToMake(State &state)
{
    std::optional<DataLoader::Update> next = std::exchange(state.toMake, std::nullopt);
    state.making = next.has_value();
    return next;
}

void SidebarListFeed::makeRows()
{
    std::optional<DataLoader::Update> update = m_state.withLock(&nextToMake);
    while (update) {
        std::shared_ptr<const SidebarRows> rows = m_maker.make(update->projects);
        if (!rows) {
            // The quit has begun: what is left would never be shown.
            m_state.withLock([](State &state) {
                state.toMake.reset();
                state.making = false;
            });
            return;
        }
        // The list made and whether this task goes on are settled under one lock, before the main thread is
        // told: once told, it may take the list and ask whether anything is still on its way before this thread
        // runs again, and nothing would tell it again.
        bool tell = false;
        update = m_state.withLock([&](State &state) {
            tell = !state.made.has_value();
            state.made = Ready{std::move(*update), std::move(rows)};
            return nextToMake(state);
        });
        if (tell && m_ready)
            m_ready();
    }
}

std::optional<SidebarListFeed::Ready> SidebarListFeed::take()
{
    return m_state.withLock([](State &state) { return std::exchange(state.made, std::nullopt); });
}

bool SidebarListFeed::isEmpty() const
{
    return m_state.withLock([](const State &state) { return !state.toMake && !state.making && !state.made; });
}

void SidebarListFeed::drop(std::shared_ptr<const SidebarRows> rows, std::vector<Agent::Project> replaced)
{
    // Once the quit has begun they go here, with everything else.
    if (quitRequested())
        return;
    // Freed as the task is, once run.
    m_run([rows = std::move(rows), replaced = std::move(replaced)] {});
}

} // namespace kestrune
