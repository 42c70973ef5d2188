#pragma once

#include "base/json_writer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

namespace kestrune::bench {

// text as a quoted JSON string, for the transcripts the benchmarks write.
inline QByteArray jsonString(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out = "\"";
    appendJsonEscaped(out, {utf8.constData(), size_t(utf8.size())});
    return out + '"';
}

// The processor time the calling thread has used, in milliseconds.
inline double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A timer that fires whenever the main thread's event loop turns, from construction until stop(): the gaps
// between its shots are the thread's stalls, and the processor time the thread spent in each the work that held
// it, whatever the load. The first gap holds what ran before the loop first turned (making a view and opening a
// chat, which the timer cannot interrupt). onTurn, when given, runs at each turn with the milliseconds since
// construction, to sample what the view shows.
class EventLoopGaps {
public:
    explicit EventLoopGaps(std::function<void(double)> onTurn = {}) : m_onTurn(std::move(onTurn))
    {
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_lastCpu = threadMilliseconds();
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double cpu = threadMilliseconds();
            m_gaps.push_back(double(now - m_last) / 1e6);
            m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
            m_last = now;
            m_lastCpu = cpu;
            if (m_onTurn)
                m_onTurn(double(now) / 1e6);
        });
        m_ticker.start(0);
    }

    void stop() { m_ticker.stop(); }

    // Milliseconds since construction.
    [[nodiscard]] qint64 elapsed() const { return m_clock.elapsed(); }
    [[nodiscard]] double elapsedMilliseconds() const { return double(m_clock.nsecsElapsed()) / 1e6; }

    [[nodiscard]] double first() const { return m_gaps.empty() ? 0 : m_gaps.front(); }
    // The longest gap, the first one included or not.
    [[nodiscard]] double longest(bool withFirst = false) const
    {
        const auto from = m_gaps.begin() + (withFirst || m_gaps.empty() ? 0 : 1);
        return from >= m_gaps.end() ? 0 : *std::max_element(from, m_gaps.end());
    }
    // The processor time of the longest-working gap.
    [[nodiscard]] double longestCpu() const { return m_longestCpu; }
    // How many gaps after the first were longer than milliseconds.
    [[nodiscard]] int countOver(double milliseconds) const
    {
        return m_gaps.size() < 2 ? 0
                                 : int(std::count_if(m_gaps.begin() + 1, m_gaps.end(),
                                                     [milliseconds](double gap) { return gap > milliseconds; }));
    }

private:
    std::function<void(double)> m_onTurn;
    QElapsedTimer m_clock;
    QTimer m_ticker;
    qint64 m_last = 0;
    double m_lastCpu = 0;
    double m_longestCpu = 0;
    std::vector<double> m_gaps;
};

} // namespace kestrune::bench
