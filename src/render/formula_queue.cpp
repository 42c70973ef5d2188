#include "render/formula_queue.h"

#include "base/serial_queue.h"
#include "render/thread_fonts.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace kestrune {

struct FormulaQueue::Task {
    // A formula typeset is Shown once a rendering handed on shows it.
    enum class State : quint8 { Waiting, Typeset, Shown };

    explicit Task(Job from) : job(std::move(from)) {}

    Job job;
    bool learned = false;
    std::vector<MathWithoutWaiting::Formula> formulas; // in the order of the text
    std::vector<State> states;
    std::size_t waiting = 0;
    std::size_t nextInText = 0; // the formulas before it are done

    // On screen: the formulas in view, and all of them by their distance to the part in view last.
    bool onScreen = false;
    std::vector<std::size_t> inView; // ascending
    std::optional<std::pair<std::size_t, std::size_t>> read;
    std::vector<std::size_t> nearest;
    std::size_t nextNearest = 0;
    QHash<QString, std::size_t> indexOfSource; // made when the task is first on screen

    std::optional<std::chrono::steady_clock::time_point> began;
    std::chrono::steady_clock::time_point shown;
    std::chrono::milliseconds interval{};
    bool pieceDue = false; // the interval has passed since the last showing

    [[nodiscard]] bool inViewDone() const
    {
        return std::none_of(inView.begin(), inView.end(),
                            [this](std::size_t i) { return states[i] == State::Waiting; });
    }
    [[nodiscard]] bool inViewUnshown() const
    {
        return std::any_of(inView.begin(), inView.end(), [this](std::size_t i) { return states[i] == State::Typeset; });
    }
};

namespace {

// The formulas whose source the text holds, by their index in indexOfSource. The text is a piece of a rendering:
// a formula cut at either end, or a dollar sign that opens none, is passed over.
std::vector<std::size_t> formulasIn(const QString &text, const QHash<QString, std::size_t> &indexOfSource)
{
    std::vector<std::size_t> found;
    qsizetype at = text.indexOf(u'$');
    while (at >= 0) {
        if (at + 1 < text.size() && text[at + 1] == u'$') {
            const qsizetype end = text.indexOf(QStringLiteral("$$"), at + 2);
            const auto formula =
                end < 0 ? indexOfSource.cend() : indexOfSource.constFind(text.sliced(at, end + 2 - at));
            if (formula != indexOfSource.cend()) {
                found.push_back(*formula);
                at = text.indexOf(u'$', end + 2);
                continue;
            }
        }
        const qsizetype end = text.indexOf(u'$', at + 1);
        if (end < 0)
            break;
        const auto formula = indexOfSource.constFind(text.sliced(at, end + 1 - at));
        if (formula == indexOfSource.cend()) {
            at = end; // perhaps the opening of the next one
            continue;
        }
        found.push_back(*formula);
        at = text.indexOf(u'$', end + 1);
    }
    return found;
}

// Every index below count: those of [first, last] in order, then outwards, the one after before the one before.
std::vector<std::size_t> byDistance(std::size_t count, std::size_t first, std::size_t last)
{
    std::vector<std::size_t> order;
    order.reserve(count);
    for (std::size_t i = first; i <= last && i < count; ++i)
        order.push_back(i);
    for (std::size_t step = 1; order.size() < count; ++step) {
        if (last + step < count)
            order.push_back(last + step);
        if (step <= first)
            order.push_back(first - step);
    }
    return order;
}

void learn(FormulaQueue::Job &job, std::vector<MathWithoutWaiting::Formula> &formulas)
{
    if (job.formulas) {
        formulas = std::move(*job.formulas);
        job.formulas.reset();
        return;
    }
    const MathWithoutWaiting withoutWaiting;
    (void)job.render();
    formulas = withoutWaiting.pending();
}

} // namespace

FormulaQueue::FormulaQueue(FormulaPieces pieces)
    : m_pieces(std::move(pieces)), m_queue(std::make_unique<SerialQueue>(QStringLiteral("kestrune.formulas")))
{
}

FormulaQueue::~FormulaQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_queue.reset();
}

BackgroundWork::Owner FormulaQueue::owner() const
{
    return textMeasuringOwnerOf(*m_queue);
}

void FormulaQueue::add(Job job)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return;
    m_tasks.push_back(std::make_shared<Task>(std::move(job)));
    if (!m_draining) {
        m_draining = true;
        m_queue->async([this] { drain(); });
    }
}

void FormulaQueue::setOnScreen(std::vector<OnScreen> rows)
{
    std::lock_guard lock(m_mutex);
    // The chat tells the screen after every scroll, mostly the same text: a change places every task again.
    if (rows == m_screen)
        return;
    m_screen = std::move(rows);
    m_screenChanged = true;
}

std::vector<FormulaQueue::OnScreen> FormulaQueue::onScreen() const
{
    std::lock_guard lock(m_mutex);
    return m_screen;
}

qint64 FormulaQueue::screensPlaced() const
{
    std::lock_guard lock(m_mutex);
    return m_screensPlaced;
}

void FormulaQueue::remove(const std::shared_ptr<Task> &task)
{
    std::lock_guard lock(m_mutex);
    m_tasks.erase(std::remove(m_tasks.begin(), m_tasks.end(), task), m_tasks.end());
}

void FormulaQueue::drain()
{
    // The screen last heard of, for the tasks that come after it; every task is placed on a new one. A drain
    // takes the screen as it starts: the one before may have taken it and ended before these tasks came.
    std::vector<OnScreen> screen;
    bool screenChanged = true;
    for (;;) {
        std::vector<std::shared_ptr<Task>> tasks;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping || m_tasks.empty()) {
                m_draining = false;
                return;
            }
            tasks.assign(m_tasks.begin(), m_tasks.end());
            if (screenChanged || m_screenChanged) {
                screen = m_screen;
                m_screenChanged = false;
                screenChanged = true;
                ++m_screensPlaced;
            }
        }
        const auto stopped =
            std::find_if(tasks.begin(), tasks.end(), [](const auto &task) { return task->job.stopped(); });
        if (stopped != tasks.end()) {
            remove(*stopped);
            continue;
        }
        bool finished = false;
        for (const auto &task : tasks) {
            if (task->learned && !screenChanged)
                continue;
            if (!task->learned) {
                learn(task->job, task->formulas);
                task->states.assign(task->formulas.size(), Task::State::Waiting);
                task->waiting = task->formulas.size();
                task->learned = true;
                // Typeset meanwhile for another message, say.
                if (task->waiting == 0) {
                    show(*task, Piece::Whole);
                    remove(task);
                    finished = true;
                    continue;
                }
            }
            placeOnScreen(*task, screen);
        }
        screenChanged = false;
        if (finished)
            continue;
        // A piece of a screen half typeset would only put off the whole screen: it waits until the screen is done.
        const auto due = std::find_if(tasks.begin(), tasks.end(), [](const auto &task) {
            return task->pieceDue && !(task->onScreen && !task->inViewDone());
        });
        if (due != tasks.end()) {
            show(**due, Piece::Part);
            continue;
        }
        auto [task, formula] = next(tasks);
        if (!task) {
            // Not expected: a task goes once its last formula is typeset. Should one be left, it is shown whole.
            for (const auto &done : tasks) {
                show(*done, Piece::Whole);
                remove(done);
            }
            continue;
        }
        if (!formula) {
            show(*task, Piece::Part);
            continue;
        }
        const auto now = m_pieces.clock();
        if (!task->began) {
            task->began = now;
            task->shown = now;
            task->interval = m_pieces.first;
        }
        const auto &typeset = task->formulas[*formula];
        (void)mathImage(typeset.latex, typeset.display);
        task->states[*formula] = Task::State::Typeset;
        --task->waiting;
        if (task->waiting == 0) {
            show(*task, Piece::Whole);
            remove(task);
            continue;
        }
        const bool screenDone = task->onScreen && !task->inView.empty()
            && std::binary_search(task->inView.begin(), task->inView.end(), *formula) && task->inViewDone();
        if (screenDone)
            show(*task, Piece::Part);
        else if (m_pieces.clock() - task->shown >= task->interval)
            task->pieceDue = true;
    }
}

void FormulaQueue::placeOnScreen(Task &task, const std::vector<OnScreen> &screen) const
{
    task.onScreen = false;
    task.inView.clear();
    for (const OnScreen &row : screen) {
        if (row.key != task.job.key)
            continue;
        task.onScreen = true;
        if (task.indexOfSource.isEmpty()) {
            for (std::size_t i = 0; i < task.formulas.size(); ++i)
                task.indexOfSource.insert(formulaSource(task.formulas[i].latex, task.formulas[i].display), i);
        }
        const auto found = formulasIn(row.text, task.indexOfSource);
        task.inView.insert(task.inView.end(), found.begin(), found.end());
    }
    std::sort(task.inView.begin(), task.inView.end());
    task.inView.erase(std::unique(task.inView.begin(), task.inView.end()), task.inView.end());
    // Until a part of it was in view, a message on screen is read from its start; after, from the part last seen.
    std::pair<std::size_t, std::size_t> read{0, 0};
    if (!task.inView.empty())
        read = {task.inView.front(), task.inView.back()};
    else if (task.read)
        read = *task.read;
    if (task.onScreen && (!task.read || *task.read != read || task.nearest.empty())) {
        task.read = read;
        task.nearest = byDistance(task.formulas.size(), read.first, read.second);
        task.nextNearest = 0;
    }
}

std::pair<std::shared_ptr<FormulaQueue::Task>, std::optional<std::size_t>>
FormulaQueue::next(const std::vector<std::shared_ptr<Task>> &tasks) const
{
    using State = Task::State;
    for (const auto &task : tasks) {
        if (!task->onScreen)
            continue;
        for (const std::size_t i : task->inView) {
            if (task->states[i] == State::Waiting)
                return {task, i};
        }
    }
    // The formulas in view were typeset before they came into view, and the screen shows them as source.
    for (const auto &task : tasks) {
        if (task->onScreen && !task->inView.empty() && task->inViewDone() && task->inViewUnshown())
            return {task, std::nullopt};
    }
    for (const auto &task : tasks) {
        if (!task->onScreen)
            continue;
        auto &at = task->nextNearest;
        while (at < task->nearest.size() && task->states[task->nearest[at]] != State::Waiting)
            ++at;
        if (at < task->nearest.size())
            return {task, task->nearest[at]};
    }
    for (const auto &task : tasks) {
        while (task->nextInText < task->states.size() && task->states[task->nextInText] != State::Waiting)
            ++task->nextInText;
        if (task->nextInText < task->states.size())
            return {task, task->nextInText};
    }
    return {};
}

void FormulaQueue::show(Task &task, Piece piece) const
{
    std::shared_ptr<RenderedMessage> rendering;
    std::vector<MathWithoutWaiting::Formula> asSource;
    {
        const MathWithoutWaiting withoutWaiting;
        rendering = task.job.render();
        asSource = withoutWaiting.pending();
    }
    task.job.show(std::move(rendering), piece, std::move(asSource));
    for (auto &state : task.states) {
        if (state == Task::State::Typeset)
            state = Task::State::Shown;
    }
    task.shown = m_pieces.clock();
    task.pieceDue = false;
    if (task.began && task.shown - *task.began >= m_pieces.steadyFor)
        task.interval = std::min(2 * task.interval, m_pieces.longest);
}

} // namespace kestrune
