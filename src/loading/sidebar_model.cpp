/*
 * Brings the rows a Qt view knows in line with the data source's filtered lists through small row
 * signals instead of a model reset, so that selection and scroll position can survive. sync()
 * reads what reload() left in the source; the matching helpers pair target rows with shown rows,
 * and applyRows() plays the difference as removes, moves, inserts and data changes. The model
 * keeps its own row lists, changed only in step with those signals. Top-level indexes carry a null
 * internal pointer, and session indexes under a project carry that project's ShownProject, which
 * is how parent() finds its way back.
 */
#include "loading/sidebar_model.h"

#include <QHash>

#include <algorithm>
#include <numeric>

namespace kestrune {

// The model's record of one project row. Its address is the internal pointer of the session
// indexes below it, so it is held by unique_ptr: sorting or growing m_projects moves the pointers,
// not the object.
struct SidebarModel::ShownProject {
    std::shared_ptr<ProjectNode> node;
    std::vector<std::shared_ptr<SessionNode>> sessions; // as the view knows them, not as the node holds them now
    // The name and the loaded flag are copies because the data source updates a node in place;
    // comparing the node with itself would never show a change.
    QString displayName;
    bool sessionsLoaded = false;
    // Must equal the position in m_projects whenever a view can ask for a parent;
    // renumberProjects() keeps it so.
    int row = 0;
};

namespace {

// Pairs unmatched target rows with unmatched shown rows of an equal key; the n-th repeat of a key in one
// list pairs with the n-th in the other, so a list that holds one item twice still maps row to row.
template<typename Key, typename ShownKey, typename TargetKey>
void matchBy(std::vector<int> &match, std::vector<char> &taken, ShownKey shownKey, TargetKey targetKey)
{
    // head holds the first free shown row of each key and next chains the later ones. Shown keys
    // A, B, A give head A = 0 and next[0] = 2.
    QHash<Key, int> head;
    std::vector<int> next(taken.size(), -1);
    // Walking from the end leaves the lowest row at the head of each chain, so repeats are handed
    // out from top to bottom.
    for (int row = int(taken.size()) - 1; row >= 0; --row) {
        // Rows paired by an earlier pass are left out, which lets callers run a strict key first
        // and a looser one for the rest.
        if (taken[std::size_t(row)])
            continue;
        auto key = shownKey(row);
        const auto found = head.find(key);
        if (found == head.end()) {
            head.insert(std::move(key), row);
        } else {
            next[std::size_t(row)] = *found;
            *found = row;
        }
    }
    if (head.isEmpty())
        return;
    for (std::size_t row = 0; row < match.size(); ++row) {
        if (match[row] >= 0)
            continue;
        const auto found = head.find(targetKey(int(row)));
        if (found == head.end())
            continue;
        const int shownRow = *found;
        match[row] = shownRow;
        taken[std::size_t(shownRow)] = 1;
        // Moves the chain on so that no shown row is given out twice: of three targets with key A,
        // the first gets row 0, the second row 2, and the third finds nothing and stays at -1.
        if (next[std::size_t(shownRow)] >= 0)
            *found = next[std::size_t(shownRow)];
        else
            head.erase(found);
    }
}

// A keystroke in the filter only removes rows or only brings rows back: one list is the other with items
// left out, in the same order. Then a walk through both pairs every row of the shorter list without hashing.
bool matchSubsequence(const std::vector<std::shared_ptr<SessionNode>> &shown,
                      const std::vector<std::shared_ptr<SessionNode>> &target, std::vector<int> &match,
                      std::vector<char> &taken)
{
    const bool removing = target.size() <= shown.size();
    const auto &longer = removing ? shown : target;
    const auto &shorter = removing ? target : shown;
    // The first walk only checks. On failure match and taken are untouched, so the caller can fall
    // back to matchBy() with clean arrays.
    std::size_t next = 0;
    for (std::size_t row = 0; row < longer.size() && next < shorter.size(); ++row) {
        if (longer[row] == shorter[next])
            ++next;
    }
    if (next != shorter.size())
        return false;
    next = 0;
    for (std::size_t row = 0; row < longer.size() && next < shorter.size(); ++row) {
        if (longer[row] != shorter[next])
            continue;
        // The walk counts in the longer list, so the roles swap with the direction. Shown a, b, c,
        // d and target b, d give match 1, 3; the other way round, match is -1, 0, -1, 1.
        const std::size_t shownRow = removing ? row : next;
        const std::size_t targetRow = removing ? next : row;
        match[targetRow] = int(shownRow);
        taken[shownRow] = 1;
        ++next;
    }
    return true;
}

// Marks the values of one longest increasing subsequence of seq (a permutation of 0..n-1): the rows that
// keep their places while the others move around them.
std::vector<char> longestIncreasingMembers(const std::vector<int> &seq)
{
    std::vector<int> tails; // index into seq of the smallest tail of each length
    std::vector<int> previous(seq.size(), -1);
    for (std::size_t i = 0; i < seq.size(); ++i) {
        // Finds the longest run that seq[i] can extend, in logarithmic time; the run it extends is
        // remembered in previous. For 2, 0, 1, 3 the tails hold the values 2, then 0, then 0, 1,
        // then 0, 1, 3.
        const auto position = std::lower_bound(tails.begin(), tails.end(), seq[i],
                                               [&seq](int index, int value) { return seq[std::size_t(index)] < value; });
        if (position != tails.begin())
            previous[i] = *(position - 1);
        if (position == tails.end())
            tails.push_back(int(i));
        else
            *position = int(i);
    }
    std::vector<char> members(seq.size(), 0);
    // Follows the links back from the end of the longest run. Members are marked by value, not by
    // place in seq: in the example 0, 1 and 3 are marked, and only 2 has to move.
    for (int index = tails.empty() ? -1 : tails.back(); index >= 0; index = previous[std::size_t(index)])
        members[std::size_t(seq[std::size_t(index)])] = 1;
    return members;
}

} // namespace

// The four passes that turn the shown rows under one parent into the target rows: removes (from the end),
// moves of the rows outside the longest run that is already in order (or one layout change when there are
// many), inserts, then data changes of the rows whose content differs.
template<typename Shown, typename Target, typename Ops>
void SidebarModel::applyRows(std::vector<Shown> &shown, const std::vector<Target> &target,
                             const std::vector<int> &match, const QModelIndex &parent, void *parentPointer, Ops &ops)
{
    // match holds for each target row the shown row it continues, or -1 for a new one, and no
    // shown row may occur twice. shown must be the very list that rowCount() and index() read for
    // this parent, since views query the model as soon as each end call signals.
    const int targetCount = int(target.size());

    std::vector<char> kept(shown.size(), 0);
    for (const int row : match) {
        if (row >= 0)
            kept[std::size_t(row)] = 1;
    }
    // From the end, because kept is indexed by the old row numbers and a removal leaves the rows
    // before it in place. With kept 1, 0, 0, 1, 0 it removes row 4 and then rows 1 to 2, one
    // signal for each run.
    for (int last = int(shown.size()) - 1; last >= 0;) {
        if (kept[std::size_t(last)]) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !kept[std::size_t(first - 1)])
            --first;
        beginRemoveRows(parent, first, last);
        shown.erase(shown.begin() + first, shown.begin() + last + 1);
        // Before endRemoveRows(), whose listeners may call parent() and so read the stored row
        // numbers. The same order holds for moves and inserts.
        ops.renumber();
        endRemoveRows();
        last = first - 1;
    }

    // Translates the old row numbers to those after the removals: kept 1, 0, 0, 1 becomes 0, -1,
    // -1, 1. This makes order a permutation of 0 to keptCount - 1, as the search for the longest
    // run needs.
    std::vector<int> compact(kept.size(), -1);
    int keptCount = 0;
    for (std::size_t row = 0; row < kept.size(); ++row) {
        if (kept[row])
            compact[row] = keptCount++;
    }
    std::vector<int> order; // the kept rows' current positions, in target order
    order.reserve(std::size_t(keptCount));
    for (const int row : match) {
        if (row >= 0)
            order.push_back(compact[std::size_t(row)]);
    }
    // Rows that only came and went are still in order, as in a list that grows: none moves, and the search for the
    // longest run in order, the costliest pass over tens of thousands of rows, is spared.
    const bool inOrder = std::is_sorted(order.begin(), order.end());
    const std::vector<char> stays = inOrder ? std::vector<char>() : longestIncreasingMembers(order);
    const auto moves = inOrder ? 0 : std::count(stays.begin(), stays.end(), 0);
    // Each single move searches and renumbers the whole list, so beyond the limit one layout
    // change is cheaper than many moves.
    if (moves > SidebarModel::kMaxRowMoves) {
        const QList<QPersistentModelIndex> parents{QPersistentModelIndex(parent)};
        emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
        // The inverse of order, from current row to new row: order 2, 0, 1 gives newRow[2] = 0,
        // newRow[0] = 1 and newRow[1] = 2.
        std::vector<int> newRow(order.size());
        std::vector<Shown> reordered;
        reordered.reserve(shown.size());
        for (std::size_t position = 0; position < order.size(); ++position) {
            newRow[std::size_t(order[position])] = int(position);
            reordered.push_back(std::move(shown[std::size_t(order[position])]));
        }
        shown = std::move(reordered);
        ops.renumber();
        QModelIndexList from;
        QModelIndexList to;
        // Read after layoutAboutToBeChanged, since views may create persistent indexes in answer
        // to it.
        for (const QModelIndex &index : persistentIndexList()) {
            // Only rows of this level are remapped. Sessions under a project that moves keep their
            // row and their internal pointer, so their indexes stay valid.
            if (index.internalPointer() != parentPointer)
                continue;
            from.append(index);
            to.append(createIndex(newRow[std::size_t(index.row())], index.column(), parentPointer));
        }
        changePersistentIndexList(from, to);
        emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
    } else if (moves > 0) {
        // Mirrors the rows as they move: current[i] is the value from order that now stands in row
        // i, so positions can be looked up between moves.
        std::vector<int> current(order.size());
        std::iota(current.begin(), current.end(), 0);
        const auto positionOf = [&current](int value) {
            return int(std::find(current.begin(), current.end(), value) - current.begin());
        };
        for (std::size_t position = 0; position < order.size(); ++position) {
            const int value = order[position];
            if (stays[std::size_t(value)])
                continue;
            // Right after the row that precedes it in the target, which is already in its final place.
            const int from = positionOf(value);
            // Counted as beginMoveRows() wants it, before the row is taken out. For order 1, 2, 0
            // the value 0 goes from row 0 to destination 3 and ends in row 2.
            const int destination = position == 0 ? 0 : positionOf(order[position - 1]) + 1;
            // The row already stands there, and Qt refuses a move to its own place or directly
            // behind itself.
            if (destination == from || destination == from + 1)
                continue;
            beginMoveRows(parent, from, from, parent, destination);
            const auto rotateIn = [&](auto &list) {
                if (destination > from)
                    std::rotate(list.begin() + from, list.begin() + from + 1, list.begin() + destination);
                else
                    std::rotate(list.begin() + destination, list.begin() + from, list.begin() + from + 1);
            };
            // Both lists take the same rotation; if they drifted apart, the next positionOf()
            // would name the wrong row.
            rotateIn(shown);
            rotateIn(current);
            ops.renumber();
            endMoveRows();
        }
    }

    // Front to back, so that everything before first is final and the target's row number is also
    // the current one. For match 0, -1, -1, 1 the two kept rows are parted by a single insert of
    // rows 1 to 2.
    for (int first = 0; first < targetCount;) {
        if (match[std::size_t(first)] >= 0) {
            ++first;
            continue;
        }
        int last = first;
        while (last + 1 < targetCount && match[std::size_t(last + 1)] < 0)
            ++last;
        beginInsertRows(parent, first, last);
        std::vector<Shown> made;
        made.reserve(std::size_t(last - first + 1));
        for (int row = first; row <= last; ++row)
            made.push_back(ops.make(target[std::size_t(row)]));
        shown.insert(shown.begin() + first, std::make_move_iterator(made.begin()),
                     std::make_move_iterator(made.end()));
        ops.renumber();
        endInsertRows();
        first = last + 1;
    }

    // shown and target now agree row for row. update() takes over the new content as well as
    // reporting a difference, so it has to run on every matched row. The row that ends a run is
    // asked twice, and answers false again because nothing differs any more.
    for (int first = 0; first < targetCount;) {
        if (match[std::size_t(first)] < 0 || !ops.update(shown[std::size_t(first)], target[std::size_t(first)])) {
            ++first;
            continue;
        }
        int last = first;
        while (last + 1 < targetCount && match[std::size_t(last + 1)] >= 0
               && ops.update(shown[std::size_t(last + 1)], target[std::size_t(last + 1)]))
            ++last;
        emit dataChanged(index(first, 0, parent), index(last, 0, parent));
        first = last + 1;
    }
}

SidebarModel::SidebarModel(Mode mode, QObject *parent) : QAbstractItemModel(parent), m_mode(mode) {}

// Defined here, where ShownProject is complete, as the unique_ptr elements need for deletion.
SidebarModel::~SidebarModel() = default;

void SidebarModel::sync(const SidebarDataSource &source)
{
    // A null owner makes the flat sessions top-level rows, with the same null internal pointer as
    // projects have in the other mode.
    if (m_mode == Mode::Recents)
        syncSessions(m_sessions, source.flatSessions(), {}, nullptr);
    else
        syncProjects(source);
}

void SidebarModel::renumberProjects()
{
    for (std::size_t row = 0; row < m_projects.size(); ++row)
        m_projects[row]->row = int(row);
}

void SidebarModel::syncProjects(const SidebarDataSource &source)
{
    const auto &target = source.projectNodes();
    std::vector<int> match(target.size(), -1);
    std::vector<char> taken(m_projects.size(), 0);
    // The same node pairs first, as the source reuses nodes between loads. The pass by path then
    // catches a project whose node was made anew, so its row stays instead of being removed and
    // inserted.
    matchBy<const void *>(
        match, taken, [this](int row) -> const void * { return m_projects[std::size_t(row)]->node.get(); },
        [&target](int row) -> const void * { return target[std::size_t(row)].get(); });
    matchBy<QString>(
        match, taken, [this](int row) { return m_projects[std::size_t(row)]->node->project.path; },
        [&target](int row) { return target[std::size_t(row)]->project.path; });

    struct Ops {
        SidebarModel &model;
        void renumber() { model.renumberProjects(); }
        std::unique_ptr<ShownProject> make(const std::shared_ptr<ProjectNode> &node)
        {
            auto shown = std::make_unique<ShownProject>();
            shown->node = node;
            // A new project row arrives with its sessions in place, so syncSessions() finds both
            // lists equal and sends nothing more for it.
            shown->sessions = node->visibleChildren;
            shown->displayName = node->displayName;
            shown->sessionsLoaded = node->project.sessionsLoaded;
            return shown;
        }
        bool update(std::unique_ptr<ShownProject> &shown, const std::shared_ptr<ProjectNode> &node)
        {
            // Compared before the copies are overwritten. The sessions are left alone on purpose:
            // the view still knows the old ones, and only syncSessions() may replace them, with
            // signals.
            const bool changed = shown->node != node || shown->displayName != node->displayName
                || shown->sessionsLoaded != node->project.sessionsLoaded;
            shown->node = node;
            shown->displayName = node->displayName;
            shown->sessionsLoaded = node->project.sessionsLoaded;
            return changed;
        }
    } ops{*this};
    applyRows(m_projects, target, match, {}, nullptr, ops);

    m_loadingProjects = 0;
    for (std::size_t row = 0; row < m_projects.size(); ++row) {
        ShownProject &shown = *m_projects[row];
        if (!shown.sessionsLoaded)
            ++m_loadingProjects;
        // Runs after the project rows are settled, so that the parent index built here stays right
        // while the sessions below it change.
        syncSessions(shown.sessions, shown.node->visibleChildren, index(int(row), 0), &shown);
    }
}

void SidebarModel::syncSessions(std::vector<std::shared_ptr<SessionNode>> &shown,
                                const std::vector<std::shared_ptr<SessionNode>> &target, const QModelIndex &parent,
                                ShownProject *owner)
{
    // Compares pointers, not contents, which is enough because a changed session comes as a new
    // node.
    if (shown == target)
        return;
    std::vector<int> match(target.size(), -1);
    std::vector<char> taken(shown.size(), 0);
    if (!matchSubsequence(shown, target, match, taken)) {
        matchBy<const void *>(
            match, taken, [&shown](int row) -> const void * { return shown[std::size_t(row)].get(); },
            [&target](int row) -> const void * { return target[std::size_t(row)].get(); });
    }
    // After a successful walk no pair is left to find here. Otherwise this joins a session's old
    // node with its new one.
    matchBy<SessionKey>(
        match, taken, [&shown](int row) { return shown[std::size_t(row)]->session.key(); },
        [&target](int row) { return target[std::size_t(row)]->session.key(); });

    struct Ops {
        // Session rows store no number of their own; parent() needs only the row of their project.
        void renumber() {}
        std::shared_ptr<SessionNode> make(const std::shared_ptr<SessionNode> &node) { return node; }
        // A session whose date or text changed comes as a new node under the same key: the same row, new data.
        bool update(std::shared_ptr<SessionNode> &shownNode, const std::shared_ptr<SessionNode> &node)
        {
            if (shownNode == node)
                return false;
            shownNode = node;
            return true;
        }
    } ops;
    applyRows(shown, target, match, parent, owner, ops);
}

const ProjectNode *SidebarModel::projectNode(const QModelIndex &index) const
{
    // An internal pointer marks a session row, and in the recents mode every row is a session.
    if (m_mode != Mode::Projects || !index.isValid() || index.internalPointer() || index.model() != this)
        return nullptr;
    return std::size_t(index.row()) < m_projects.size() ? m_projects[std::size_t(index.row())]->node.get() : nullptr;
}

const SessionNode *SidebarModel::sessionNode(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    const auto row = std::size_t(index.row());
    // An owner settles the question by itself; without one, only the recents mode has sessions at
    // the top level.
    if (const auto *owner = static_cast<const ShownProject *>(index.internalPointer()))
        return row < owner->sessions.size() ? owner->sessions[row].get() : nullptr;
    if (m_mode == Mode::Recents)
        return row < m_sessions.size() ? m_sessions[row].get() : nullptr;
    return nullptr;
}

QModelIndex SidebarModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column != 0)
        return {};
    if (!parent.isValid()) {
        const auto count = m_mode == Mode::Recents ? m_sessions.size() : m_projects.size();
        return std::size_t(row) < count ? createIndex(row, 0, nullptr) : QModelIndex();
    }
    // Session rows have no children, and a parent row beyond the list gives an invalid index
    // instead of an access out of range.
    if (m_mode != Mode::Projects || parent.internalPointer() || std::size_t(parent.row()) >= m_projects.size())
        return {};
    ShownProject *owner = m_projects[std::size_t(parent.row())].get();
    return std::size_t(row) < owner->sessions.size() ? createIndex(row, 0, owner) : QModelIndex();
}

QModelIndex SidebarModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || !child.internalPointer())
        return {};
    // Uses the stored row instead of a search through m_projects, as views ask for parents very
    // often.
    return createIndex(static_cast<const ShownProject *>(child.internalPointer())->row, 0, nullptr);
}

int SidebarModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_mode == Mode::Recents ? m_sessions.size() : m_projects.size());
    if (m_mode != Mode::Projects || parent.internalPointer() || std::size_t(parent.row()) >= m_projects.size())
        return 0;
    return int(m_projects[std::size_t(parent.row())]->sessions.size());
}

int SidebarModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant SidebarModel::data(const QModelIndex &index, int role) const
{
    // Text is the only role answered here; an invalid QVariant leaves the others to the view's
    // defaults.
    if (role != Qt::DisplayRole)
        return {};
    if (const auto *project = projectNode(index))
        return project->displayName;
    if (const auto *session = sessionNode(index))
        return session->previewText.value_or(QString());
    return {};
}

} // namespace kestrune
