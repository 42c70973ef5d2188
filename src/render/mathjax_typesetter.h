#pragma once

#include "render/math_rendering.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <time.h>

class QJSEngine;
class QJSValue;

namespace kestrune {

// Typesets with MathJax (TeX in, SVG out) and draws the SVG with QtSvg. MathJax runs in a JavaScript engine
// that lives on one thread of its own: prepare() or the first formula starts that thread, which loads
// MathJax (about a second); each formula is handed to it and waited for. A formula fails when MathJax
// reports any error (an unknown command, an unbalanced brace), when it is longer than kMaxSourceLength, or
// when MathJax spends more than the time limit of its thread's processor time on it (not the time the thread
// waited for a core: load alone never fails a formula); the engine is then made afresh, and that formula fails
// at once until retryOverrunAfter has passed on the clock, when it is tried once more.
// The engine stops a script that overruns where the script stands. Qt's compiler of hot script code into
// machine code does not survive that: a function so compiled returns whatever its last value was, and the
// engine may take it for an object. Every script of the process must therefore be interpreted, which Qt decides
// once, when the process makes its first engine: a program that typesets calls
// OwnEnvironment::forceScriptInterpreter() first thing in main. Thread: any; one formula at a time.
class MathJaxTypesetter final : public MathTypesetter {
public:
    static constexpr qsizetype kMaxSourceLength = 20000;

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // pixelRatio: pixels per point of the images drawn. script: a file that defines the global
    // MathJaxTypesetter.typeset(source, display), MathJax's bundle unless a test brings its own; each engine made
    // loads it. clock: what retryOverrunAfter is counted on (a test's must be safe to read on any thread).
    explicit MathJaxTypesetter(qreal pixelRatio = 2,
                               std::chrono::milliseconds timeLimit = std::chrono::milliseconds(2000),
                               QString script = QStringLiteral(":/kestrune/mathjax/typeset_formula.js"),
                               std::chrono::milliseconds retryOverrunAfter = std::chrono::minutes(1),
                               Clock clock = [] { return std::chrono::steady_clock::now(); });
    ~MathJaxTypesetter() override;
    MathJaxTypesetter(const MathJaxTypesetter &) = delete;
    MathJaxTypesetter &operator=(const MathJaxTypesetter &) = delete;

    [[nodiscard]] std::optional<MathImage> typeset(const QString &latex, qreal fontSize, QColor color,
                                                   Style style) override;
    [[nodiscard]] bool retryDue(const QString &latex, Style style) override;
    void prepare() override;
    void stop() override;

    // MathJax's SVG for the formula, or nothing when it fails as above.
    [[nodiscard]] std::optional<QByteArray> svg(const QString &latex, bool display);
    // Starts the engine if needed and waits until MathJax is loaded; false when it cannot be or the
    // typesetter was stopped.
    bool waitUntilReady();
    // How many times a formula ran past the time limit.
    [[nodiscard]] int overruns();

private:
    enum class Phase { Idle, Loading, Ready, Running, Broken, Stopped };
    struct Request {
        QString latex;
        bool display;
    };

    void startLocked();
    // The processor time MathJax has spent on the formula under way.
    [[nodiscard]] std::chrono::nanoseconds runningTimeLocked() const;
    // Whether the formula ran past the time limit too recently to be tried again; forgets it once it may be.
    [[nodiscard]] bool overranRecentlyLocked(const QString &key);
    void noteOverrunLocked(const QString &key);
    void run();
    // MathJax loaded in an engine of this thread, with its typesetting function; nothing on failure.
    [[nodiscard]] std::unique_ptr<QJSEngine> load(QJSValue &function);

    const qreal m_pixelRatio;
    const std::chrono::milliseconds m_timeLimit;
    const QString m_script;
    const std::chrono::milliseconds m_retryOverrunAfter;
    const Clock m_clock;
    std::mutex m_callMutex; // one formula at a time

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Phase m_phase = Phase::Idle;
    bool m_stopping = false;
    std::optional<Request> m_request;
    std::optional<clockid_t> m_threadClock; // the processor time of the engine's thread
    std::chrono::nanoseconds m_runningSince{};           // on that clock, when the formula under way started
    std::chrono::steady_clock::time_point m_runningSinceWall; // the same, for a thread whose clock cannot be read
    bool m_replied = false;
    std::optional<QByteArray> m_reply;
    QJSEngine *m_engine = nullptr; // owned by the thread; here only to interrupt it
    // Sources that ran past the time limit, by kind, and when each may be tried again.
    QHash<QString, std::chrono::steady_clock::time_point> m_overtime;
    int m_overruns = 0;
    std::mutex m_joinMutex;
    std::thread m_thread;
};

// MathJax's SVG drawn at fontSize points per em in color (opacity included), or nothing when it has no
// usable size, shows an error, or would be too large an image. Thread: any.
[[nodiscard]] std::optional<MathImage> drawMathSvg(const QByteArray &svg, qreal fontSize, QColor color,
                                                   qreal pixelRatio);

} // namespace kestrune
