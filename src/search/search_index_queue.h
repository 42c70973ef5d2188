#pragma once

#include <cstddef>
#include <optional>
#include <unordered_set>
#include <vector>

namespace kestrune {

// The indexer's waiting list: an urgent lane (sessions reported changed on disk), always served first, and a
// normal lane (updates and retries), each first in, first out; a key waits at most once, and a key asked for
// while its build runs is marked to run once more, urgently, when it ends. A value; not locked.
template<typename Key>
struct SearchIndexQueue {
    // A first-in first-out list that hands out keys in constant time: consumed keys stay before head until
    // they are at least 1024 and at least half the list, then they are dropped in one go.
    struct Lane {
        static constexpr size_t kCompactionThreshold = 1024;

        std::vector<Key> items;
        size_t head = 0; // the next key handed out

        void push(Key key) { items.push_back(std::move(key)); }
        [[nodiscard]] bool isEmpty() const { return head == items.size(); }

        [[nodiscard]] std::optional<Key> popFirst()
        {
            if (head == items.size())
                return std::nullopt;
            Key key = std::move(items[head]);
            ++head;
            if (head >= kCompactionThreshold && 2 * head >= items.size()) {
                items.erase(items.begin(), items.begin() + std::ptrdiff_t(head));
                head = 0;
            }
            return key;
        }
    };

    enum class Priority { Normal, Urgent };

    Lane urgent;
    Lane normal;
    std::unordered_set<Key> queued; // waiting in a lane
    std::unordered_set<Key> active; // being built
    std::unordered_set<Key> rerun;  // asked for again while being built

    void enqueue(const Key &key, Priority priority)
    {
        if (active.contains(key)) {
            rerun.insert(key);
            return;
        }
        // A key that already waits keeps its place, even when it is now urgent.
        if (!queued.insert(key).second)
            return;
        (priority == Priority::Urgent ? urgent : normal).push(key);
    }

    [[nodiscard]] std::optional<Key> next()
    {
        auto key = urgent.popFirst();
        if (!key)
            key = normal.popFirst();
        if (key) {
            queued.erase(*key);
            active.insert(*key);
        }
        return key;
    }

    void finish(const Key &key)
    {
        active.erase(key);
        if (rerun.erase(key) > 0)
            enqueue(key, Priority::Urgent);
    }

    [[nodiscard]] bool isIdle() const { return queued.empty() && active.empty(); }
};

} // namespace kestrune
