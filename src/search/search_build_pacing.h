#pragma once

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kestrune {

// How often the indexer builds one session: a build may start at most once per kInterval for the same
// session, so a transcript that an agent writes to many times a second costs one small appending build per
// interval instead of one per write. A build asked for sooner is held back until its session's interval is
// over; held sessions are let go together, kBatchWindow after the first of them is due, so that many growing
// sessions make one build pass rather than one wake-up each. Text appended to a session that keeps growing is
// therefore built at most kInterval + kBatchWindow after it was reported; a session that was quiet is built
// at once. Times are seconds on any steady clock. A value; not locked.
template<typename Key>
struct SearchBuildPacing {
    static constexpr double kInterval = 3;
    static constexpr double kBatchWindow = 0.5;

    std::unordered_map<Key, double> starts; // the last build start of sessions built in the last interval
    std::unordered_map<Key, double> held;   // sessions held back, and when each is due

    // True when a build of the key may start now, which is then noted; else the key is held until it is due.
    [[nodiscard]] bool tryStart(const Key &key, double now)
    {
        const auto found = starts.find(key);
        if (found != starts.end() && now < found->second + kInterval) {
            held.try_emplace(key, found->second + kInterval);
            return false;
        }
        held.erase(key);
        starts.insert_or_assign(key, now);
        return true;
    }

    // When the held sessions should be let go: the batch window after the first is due; none when none is held.
    [[nodiscard]] std::optional<double> nextRelease() const
    {
        if (held.empty())
            return std::nullopt;
        const auto first = std::min_element(held.begin(), held.end(),
                                            [](const auto &left, const auto &right) { return left.second < right.second; });
        return first->second + kBatchWindow;
    }

    // The held sessions that are due by now, no longer held; starts too old to hold anything back are forgotten.
    [[nodiscard]] std::vector<Key> release(double now)
    {
        std::vector<Key> due;
        for (auto at = held.begin(); at != held.end();) {
            if (at->second <= now) {
                due.push_back(at->first);
                at = held.erase(at);
            } else {
                ++at;
            }
        }
        forgetBefore(now);
        return due;
    }

    // Forgets the starts that no longer hold a build back, so that the table stays as small as the sessions
    // that change.
    void forgetBefore(double now)
    {
        std::erase_if(starts, [now](const auto &start) { return start.second + kInterval <= now; });
    }
};

} // namespace kestrune
