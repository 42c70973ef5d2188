#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace kestrune {

// A "Vm…" figure of this process's /proc/self/status ("VmRSS", "VmHWM") in bytes; 0 where it cannot be read.
inline long long processStatusBytes(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ':';
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(prefix))
            return std::atoll(line.c_str() + prefix.size()) * 1024;
    }
    return 0;
}

inline double processStatusMegabytes(std::string_view field)
{
    return double(processStatusBytes(field)) / (1024.0 * 1024.0);
}

} // namespace kestrune
