#pragma once

#include "base/background_work.h"
#include "render/math_rendering.h"
#include "render/rendered_message.h"

#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrune {

class SerialQueue;

// When a message whose formulas are being typeset is shown again with those done so far: every `first` until
// `steadyFor` has passed, then each time twice as long after the last, up to `longest`. Each showing renders and
// lays out the whole message again, up to 300 ms for one of thousands of formulas on each of two threads: often
// at first, while the part of the message the reader sees fills in, then seldom enough to cost little. A message
// on screen is also shown again as soon as the formulas in view are all typeset.
struct FormulaPieces {
    std::chrono::milliseconds first{500};
    std::chrono::milliseconds steadyFor{3000};
    std::chrono::milliseconds longest{4000};
    // Read on the "kestrune.formulas" queue: a test's clock must be safe to read there.
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

// Typesets, on the "kestrune.formulas" queue, the formulas that renderings made without waiting for the
// typesetter showed as source, and hands each message back rendered with the formulas done so far from time to
// time (FormulaPieces) and once with all. What the reader sees comes first: the formulas in the text on screen,
// then the other formulas of the messages on screen, nearest to those first, then the other messages', each in
// the order of its text, the messages in the order they came. When the screen changes (the reader scrolls or
// jumps), the new screen's formulas come next. Thread: any (internally locked); the jobs' functions run on the
// queue.
class FormulaQueue final {
public:
    enum class Piece { Part, Whole };
    struct Job {
        QString key; // the message's render key
        // In the order of the text; nothing: rendering the message tells which.
        std::optional<std::vector<MathWithoutWaiting::Formula>> formulas;
        // The message rendered with the formulas typeset so far, never waiting for the typesetter.
        std::function<std::shared_ptr<RenderedMessage>()> render;
        // Hands a rendering on with the formulas it shows as source; the Whole one comes last, and the formulas it
        // shows as source are those whose typesetting failed.
        std::function<void(std::shared_ptr<RenderedMessage>, Piece, std::vector<MathWithoutWaiting::Formula> asSource)>
            show;
        // True once nobody wants the job's renderings any more: it ends before its next formula.
        std::function<bool()> stopped;
    };
    // A message on screen, by its render key, and the part of the text it shows that is in view.
    struct OnScreen {
        QString key;
        QString text;
        bool operator==(const OnScreen &) const = default;
    };

    explicit FormulaQueue(FormulaPieces pieces = {});
    // Ends after the formula under way; the jobs left are dropped.
    ~FormulaQueue();
    FormulaQueue(const FormulaQueue &) = delete;
    FormulaQueue &operator=(const FormulaQueue &) = delete;

    void add(Job job);
    // What the quit waits for (BackgroundWork): the queue, which stops before its next formula once the quit was
    // requested, as every job's stopped() then says; its thread, which measures text as it renders, then lets its
    // fonts go.
    [[nodiscard]] BackgroundWork::Owner owner() const;
    // What is on screen now, replacing what was; empty when no message waiting for formulas is.
    void setOnScreen(std::vector<OnScreen> rows);
    // What it was told last is on screen.
    [[nodiscard]] std::vector<OnScreen> onScreen() const;
    // How many screens it placed the messages waiting for formulas on: each costs a search of the screen's text for
    // every one of them.
    [[nodiscard]] qint64 screensPlaced() const;

private:
    struct Task;

    // Runs on the queue while jobs are left.
    void drain();
    // Notes whether the task's message is on screen, and which of its formulas are in view.
    void placeOnScreen(Task &task, const std::vector<OnScreen> &screen) const;
    // The next formula to typeset, or an on-screen task to show at once (no formula); null when none is left.
    [[nodiscard]] std::pair<std::shared_ptr<Task>, std::optional<std::size_t>>
    next(const std::vector<std::shared_ptr<Task>> &tasks) const;
    void show(Task &task, Piece piece) const;
    void remove(const std::shared_ptr<Task> &task);

    const FormulaPieces m_pieces;
    mutable std::mutex m_mutex;
    std::deque<std::shared_ptr<Task>> m_tasks;
    std::vector<OnScreen> m_screen;
    bool m_screenChanged = false; // since the drain under way last took m_screen
    bool m_draining = false;      // a drain is queued or running
    bool m_stopping = false;
    qint64 m_screensPlaced = 0;
    // Last, so that it drains and stops before anything above goes away.
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace kestrune
