#pragma once

#include <QByteArray>
#include <QFile>

#include <cstddef>
#include <span>

namespace kestrune::testing {

// How far this process's resident memory rose above where it stood at construction: the peak since then
// (Linux: "VmHWM", reset through /proc/self/clear_refs) less the resident memory then. For tests that a huge
// input is worked through in bounded memory: a test runs alone, so nothing else of that size is allocated
// meanwhile.
class PeakResidentGrowth {
public:
    // `input` is what the code under test is given to read. ThreadSanitizer maps the shadow of memory, four
    // bytes for each byte, at the first instrumented access to it; an input written inside Qt (which it does not
    // instrument) has none yet, and its shadow would count as growth of the code that reads it. So the input
    // is read here once, a byte of each 8-byte shadow cell, before the peak is reset.
    explicit PeakResidentGrowth(std::span<const std::byte> input = {})
    {
        const volatile std::byte *bytes = input.data();
        for (std::size_t at = 0; at < input.size(); at += 8)
            static_cast<void>(bytes[at]);
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        m_reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        m_start = kilobytes("VmRSS:");
    }

    // Whether the peak could be reset: without it there is nothing to measure.
    [[nodiscard]] bool isAvailable() const { return m_reset && m_start > 0; }
    [[nodiscard]] qint64 megabytes() const { return (kilobytes("VmHWM:") - m_start) / 1024; }

private:
    static qint64 kilobytes(const char *field)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(field))
                return line.sliced(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
        }
        return 0;
    }

    bool m_reset = false;
    qint64 m_start = 0;
};

} // namespace kestrune::testing
