#include "base/blocking_pool.h"

#include "base/process_pool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace kestrune {
namespace {

// Its tasks mostly wait rather than compute, so it has threads beyond the cores: a slow git run or lookup must not
// hold back the load of the chat the user opens next, on one core least of all.
constexpr int kLeastThreads = 4;

} // namespace

QThreadPool &blockingPool()
{
    // BackgroundWork::shared() registers it as it is made.
    static QThreadPool &pool = makeUnregisteredProcessPool(QStringLiteral("kestrune.blocking"),
                                                           std::max(kLeastThreads, QThread::idealThreadCount()));
    return pool;
}

} // namespace kestrune
