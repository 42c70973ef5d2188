#include "fuzz/targets/fuzz_targets.h"

#include "loading/sidebar_snapshot.h"

namespace kestrune::Fuzz {

void sidebarSnapshot(QByteArrayView input)
{
    // Restored projects must not reach for the process's shared loader.
    const CachedProjectReader::Lookup noneLoaded = [] {
        return std::make_shared<const std::vector<Agent::Project>>();
    };
    const auto projects = SidebarSnapshot::decode(input, noneLoaded);
    if (!projects)
        return;
    // What a file restores, saved again, must restore and save to the same bytes.
    const QByteArray encoded = SidebarSnapshot::encode(*projects);
    const auto again = SidebarSnapshot::decode(encoded, noneLoaded);
    check(again.has_value(), "an encoded list decodes");
    check(SidebarSnapshot::encode(*again) == encoded, "encoding a decoded list is stable");
}

} // namespace kestrune::Fuzz
