#pragma once

#include "base/guarded.h"
#include "loading/data_loader.h"
#include "loading/sidebar_rows.h"

#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

// The lists of a load on their way from the loader to the main thread, each with its sidebar rows made on the
// way, on a thread of their own ("kestrune.sidebar.rows"): the loader hands each list on at once, and only the
// newest list not yet taken is made and kept. The main thread takes it with its rows and only swaps them in.
// Held by shared pointer: the loader's sink and the task making rows keep it while they need it.
// Thread: any (internally locked).
class SidebarListFeed final : public std::enable_shared_from_this<SidebarListFeed> {
public:
    struct Ready {
        DataLoader::Update update;
        std::shared_ptr<const SidebarRows> rows;
    };
    // Runs a task on another thread. Tests give one that runs it when they say.
    using Run = std::function<void(std::function<void()> task)>;

    // ready: called on the rows' thread once a list can be taken, unless one made before still waits to be taken;
    // by then isEmpty() answers for the lists after it, so that the taker may end on that answer.
    // run: the rows' own thread when empty.
    [[nodiscard]] static std::shared_ptr<SidebarListFeed> make(std::function<void()> ready, Run run = {});

    // Takes a newer list, which replaces the one waiting to be made. None once the quit has begun.
    void put(DataLoader::Update update);
    // The newest list made, once.
    [[nodiscard]] std::optional<Ready> take();
    // Whether no list is on its way: every list put was taken or replaced.
    [[nodiscard]] bool isEmpty() const;
    // Frees on the rows' thread what showing a list left over: the rows it came with and the project values it
    // replaced, tens of thousands of sessions that the main thread need not free.
    void drop(std::shared_ptr<const SidebarRows> rows, std::vector<Agent::Project> replaced);

private:
    struct State {
        std::optional<DataLoader::Update> toMake;
        bool making = false;
        std::optional<Ready> made;
    };

    SidebarListFeed(std::function<void()> ready, Run run);
    // Makes the rows of the lists put until none waits. Thread: the rows' thread.
    void makeRows();
    // The list to make next, if any, and with it whether a task is making: the feed says it is idle in the same
    // step that hands over its last list.
    [[nodiscard]] static std::optional<DataLoader::Update> nextToMake(State &state);

    const std::function<void()> m_ready;
    const Run m_run;
    Guarded<State> m_state;
    SidebarRowMaker m_maker; // used by makeRows() alone, one call at a time
};

} // namespace kestrune
