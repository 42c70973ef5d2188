#include "render/mathjax_typesetter.h"

#include "render/math_svg.h"

#include <QFile>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QPainter>
#include <QtMath>

#include <pthread.h>
#include <time.h>

namespace kestrune {

namespace {

// An overrun is information (the formula shows as source, which the reader sees); faults stay warnings.
Q_LOGGING_CATEGORY(mathLog, "kestrune.math", QtWarningMsg)

// Larger formula images are not worth their memory: the source shows instead.
constexpr int kMaxImageSide = 8192;
constexpr qint64 kMaxImagePixels = 16 * 1024 * 1024;
// The x-height of MathJax's TeX fonts, in em: its ex, in which it states sizes outside a view box.
constexpr qreal kExInEm = 0.442;
// Sources remembered as too slow. Past this many, those that may be tried again go, and all when none may.
constexpr qsizetype kMaxOvertime = 1024;

QLoggingCategory::CategoryFilter previousLogFilter = nullptr;

// The engine's compiler warns about the bundle's hoisted declarations every time it loads, which says
// nothing to anybody reading the program's log.
void quietScriptCompiler(QLoggingCategory *category)
{
    if (previousLogFilter)
        previousLogFilter(category);
    if (qstrcmp(category->categoryName(), "qt.qml.compiler") == 0)
        category->setEnabled(QtWarningMsg, false);
}

QString requestKey(const QString &latex, bool display)
{
    return (display ? QStringLiteral("D|") : QStringLiteral("I|")) + latex;
}

// The processor time a thread has used, on its clock; nothing when the clock cannot be read.
std::optional<std::chrono::nanoseconds> processorTime(clockid_t clock)
{
    timespec time{};
    if (clock_gettime(clock, &time) != 0)
        return std::nullopt;
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// Stopped from another thread, a script function that Qt compiled to machine code returns the last value it
// held, which may be a bare truth value (1), and a constructor call takes that for an object pointer: the
// program dies at address 0x1 now and then when a formula overruns. The interpreter returns nothing from a
// stopped function, and MathJax in it takes about as long (see bench/math_typesetter_bench.cpp). The process
// sets the choice at its start (OwnEnvironment::forceScriptInterpreter); a program that forgot hears of it.
void checkScriptsAreInterpreted()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!qEnvironmentVariableIsSet("QV4_FORCE_INTERPRETER"))
            qCWarning(mathLog) << "scripts may be compiled to machine code, which a formula past the time limit "
                                  "does not survive: call OwnEnvironment::forceScriptInterpreter() first in main";
    });
}

} // namespace

MathJaxTypesetter::MathJaxTypesetter(qreal pixelRatio, std::chrono::milliseconds timeLimit, QString script,
                                     std::chrono::milliseconds retryOverrunAfter, Clock clock)
    : m_pixelRatio(pixelRatio), m_timeLimit(timeLimit), m_script(std::move(script)),
      m_retryOverrunAfter(retryOverrunAfter), m_clock(std::move(clock))
{
    checkScriptsAreInterpreted();
}

MathJaxTypesetter::~MathJaxTypesetter()
{
    stop();
}

std::optional<MathImage> MathJaxTypesetter::typeset(const QString &latex, qreal fontSize, QColor color, Style style)
{
    const auto image = svg(latex, style == Style::Display);
    if (!image)
        return std::nullopt;
    return drawMathSvg(*image, fontSize, color, m_pixelRatio);
}

bool MathJaxTypesetter::retryDue(const QString &latex, Style style)
{
    std::lock_guard lock(m_mutex);
    const auto overran = m_overtime.constFind(requestKey(latex, style == Style::Display));
    return overran != m_overtime.cend() && m_clock() >= *overran;
}

void MathJaxTypesetter::prepare()
{
    std::lock_guard lock(m_mutex);
    startLocked();
}

void MathJaxTypesetter::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Ends a formula or the loading under way now rather than after it.
        if (m_engine)
            m_engine->setInterrupted(true);
    }
    m_changed.notify_all();
    std::lock_guard join(m_joinMutex);
    if (m_thread.joinable())
        m_thread.join();
}

bool MathJaxTypesetter::waitUntilReady()
{
    std::unique_lock lock(m_mutex);
    startLocked();
    m_changed.wait(lock, [this] {
        return m_stopping || (m_phase != Phase::Idle && m_phase != Phase::Loading);
    });
    return !m_stopping && m_phase != Phase::Broken;
}

int MathJaxTypesetter::overruns()
{
    std::lock_guard lock(m_mutex);
    return m_overruns;
}

std::optional<QByteArray> MathJaxTypesetter::svg(const QString &latex, bool display)
{
    if (latex.size() > kMaxSourceLength)
        return std::nullopt;
    std::lock_guard call(m_callMutex);
    std::unique_lock lock(m_mutex);
    const QString key = requestKey(latex, display);
    if (overranRecentlyLocked(key))
        return std::nullopt;
    startLocked();
    m_request = Request{latex, display};
    m_replied = false;
    m_reply.reset();
    m_changed.notify_all();
    bool interrupted = false;
    while (!m_replied && !m_stopping && m_phase != Phase::Broken) {
        if (m_phase != Phase::Running || interrupted) {
            m_changed.wait(lock);
            continue;
        }
        // Only MathJax's own processor time counts: not the wait for it to load, nor the time its thread waited
        // for a core on a busy machine. That time grows no faster than the clock, so the limit cannot pass before
        // the rest of it has gone by.
        const auto used = runningTimeLocked();
        if (used < m_timeLimit) {
            m_changed.wait_for(lock, m_timeLimit - used);
            continue;
        }
        m_engine->setInterrupted(true);
        interrupted = true;
        noteOverrunLocked(key);
    }
    m_request.reset();
    if (!m_replied)
        return std::nullopt;
    return std::exchange(m_reply, std::nullopt);
}

std::chrono::nanoseconds MathJaxTypesetter::runningTimeLocked() const
{
    if (m_threadClock) {
        if (const auto now = processorTime(*m_threadClock))
            return *now - m_runningSince;
    }
    return std::chrono::steady_clock::now() - m_runningSinceWall;
}

bool MathJaxTypesetter::overranRecentlyLocked(const QString &key)
{
    const auto overran = m_overtime.constFind(key);
    if (overran == m_overtime.cend())
        return false;
    if (m_clock() < *overran)
        return true;
    m_overtime.erase(overran);
    return false;
}

void MathJaxTypesetter::noteOverrunLocked(const QString &key)
{
    ++m_overruns;
    const auto now = m_clock();
    if (m_overtime.size() >= kMaxOvertime) {
        m_overtime.removeIf([now](const auto &entry) { return entry.value() <= now; });
        if (m_overtime.size() >= kMaxOvertime)
            m_overtime.clear();
    }
    m_overtime.insert(key, now + m_retryOverrunAfter);
    qCInfo(mathLog) << "a formula took more than" << m_timeLimit.count()
                    << "ms of processor time; shown as source, and tried again after"
                    << std::chrono::duration_cast<std::chrono::seconds>(m_retryOverrunAfter).count() << "s";
}

void MathJaxTypesetter::startLocked()
{
    if (m_phase != Phase::Idle || m_stopping)
        return;
    m_phase = Phase::Loading;
    m_thread = std::thread([this] { run(); });
}

std::unique_ptr<QJSEngine> MathJaxTypesetter::load(QJSValue &function)
{
    static std::once_flag quietOnce;
    std::call_once(quietOnce, [] { previousLogFilter = QLoggingCategory::installFilter(quietScriptCompiler); });

    QFile file(m_script);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(mathLog) << "the MathJax bundle is missing; formulas show as source";
        return nullptr;
    }
    const QString script = QString::fromUtf8(file.readAll());
    auto engine = std::make_unique<QJSEngine>();
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return nullptr;
        m_engine = engine.get();
    }
    const QJSValue loaded = engine->evaluate(script, file.fileName());
    function = engine->globalObject().property(QStringLiteral("MathJaxTypesetter")).property(QStringLiteral("typeset"));
    if (!loaded.isError() && function.isCallable())
        return engine;
    if (!engine->isInterrupted())
        qCWarning(mathLog) << "MathJax did not load:" << loaded.toString();
    function = QJSValue();
    std::lock_guard lock(m_mutex);
    m_engine = nullptr;
    return nullptr;
}

void MathJaxTypesetter::run()
{
    pthread_setname_np(pthread_self(), "kestrune.math");
    clockid_t clock{};
    const bool hasClock = pthread_getcpuclockid(pthread_self(), &clock) == 0;
    std::unique_ptr<QJSEngine> engine;
    QJSValue function;
    std::unique_lock lock(m_mutex);
    if (hasClock)
        m_threadClock = clock;
    while (!m_stopping) {
        if (!engine) {
            m_phase = Phase::Loading;
            lock.unlock();
            engine = load(function);
            lock.lock();
            if (!engine) {
                if (!m_stopping)
                    m_phase = Phase::Broken;
                break;
            }
            m_phase = Phase::Ready;
            m_changed.notify_all();
            continue;
        }
        m_changed.wait(lock, [this] { return m_stopping || m_request; });
        if (m_stopping)
            break;
        const Request request = std::move(*m_request);
        m_request.reset();
        m_phase = Phase::Running;
        m_runningSince = processorTime(CLOCK_THREAD_CPUTIME_ID).value_or(std::chrono::nanoseconds(0));
        m_runningSinceWall = std::chrono::steady_clock::now();
        m_changed.notify_all();
        lock.unlock();
        std::optional<QByteArray> reply;
        {
            // The result lives in the engine, which may go below.
            const QJSValue result = function.call({request.latex, request.display});
            if (!result.isError() && result.isString())
                reply = result.toString().toUtf8();
        }
        lock.lock();
        m_reply = std::move(reply);
        m_replied = true;
        m_phase = Phase::Ready;
        // MathJax stopped halfway may have left its state half changed: start afresh.
        if (engine->isInterrupted()) {
            m_engine = nullptr;
            lock.unlock();
            function = QJSValue();
            engine.reset();
            lock.lock();
        }
        m_changed.notify_all();
    }
    m_engine = nullptr;
    m_threadClock.reset(); // the thread ends, and its clock with it
    m_changed.notify_all();
    lock.unlock();
    // The engine belongs to this thread: it goes here, after the values that point into it.
    function = QJSValue();
    engine.reset();
}

std::optional<MathImage> drawMathSvg(const QByteArray &svg, qreal fontSize, QColor color, qreal pixelRatio)
{
    if (svg.contains("data-mjx-error") || svg.contains("data-mml-node=\"merror\""))
        return std::nullopt;
    QByteArray colored = svg;
    colored.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    const auto document = MathSvg::parse(colored);
    if (!document)
        return std::nullopt;
    // A view box of its own is in thousandths of an em, with the baseline at y = 0; without one (an equation
    // with a tag) the units are pixels of MathJax's ex, and the style says the depth.
    const QRectF box = document->viewBox();
    const qreal scale = document->hasOwnViewBox() ? fontSize / 1000 : kExInEm * fontSize / MathSvg::kExPixels;
    const qreal depth = document->hasOwnViewBox() ? (box.y() + box.height()) * scale
                                                   : document->depthInEx() * kExInEm * fontSize;
    const QSizeF size(box.width() * scale, box.height() * scale);
    const QSize pixels(qCeil(size.width() * pixelRatio), qCeil(size.height() * pixelRatio));
    if (pixels.width() > kMaxImageSide || pixels.height() > kMaxImageSide
        || qint64(pixels.width()) * pixels.height() > kMaxImagePixels)
        return std::nullopt;
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.setOpacity(color.alphaF());
    const bool drawn = document->draw(painter, QRectF(QPointF(0, 0), size));
    painter.end();
    if (!drawn)
        return std::nullopt;
    return MathImage{std::move(image), depth};
}

} // namespace kestrune
