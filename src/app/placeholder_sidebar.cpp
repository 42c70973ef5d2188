/*
 * Shows projects and their sessions in a tree, filled through m_load. A load's reports are passed
 * to the main thread, where apply swaps in the new list and rebuilds the rows. Rows hold indices
 * into m_projects rather than the data itself, so list and tree have to change together. A
 * selection travels back by those indices to onSessionSelected or onProjectSelected, unless
 * m_suppressCallback is set.
 */
#include "app/placeholder_sidebar.h"

#include "app/symbols.h"
#include "app/theme.h"
#include "base/main_thread.h"
#include "search/search_indexer.h"
#include "store/home_directory.h"

#include <QHeaderView>
#include <QVBoxLayout>

namespace kestrune {
namespace {

// A row stores its project's index in m_projects and its session's index in that project, or -1 on
// a project row.
constexpr int kProjectRole = Qt::UserRole;
constexpr int kSessionRole = Qt::UserRole + 1;

} // namespace

// Emits the owner's firstRowPainted once, after the first paint that finds a row in the tree.
// Paints of a still empty tree do not count.
class PlaceholderSidebar::Tree final : public QTreeWidget {
public:
    explicit Tree(PlaceholderSidebar &owner) : QTreeWidget(&owner), m_owner(owner) {}

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QTreeWidget::paintEvent(event);
        if (!m_rowPainted && topLevelItemCount() > 0) {
            m_rowPainted = true;
            emit m_owner.firstRowPainted();
        }
    }

private:
    PlaceholderSidebar &m_owner;
    bool m_rowPainted = false;
};

PlaceholderSidebar::PlaceholderSidebar(LoadFunction load, QWidget *parent)
    : SidebarPane(parent), m_load(std::move(load))
{
    if (!m_load)
        m_load = [](DataLoader::Sink sink) { return DataLoader::shared().load(std::nullopt, std::move(sink)); };
    m_tree = new Tree(*this);
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setUniformRowHeights(true);
    m_tree->setIconSize(QSize(16, 16));
    m_tree->setTextElideMode(Qt::ElideRight);
    m_tree->header()->setStretchLastSection(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);
    // The selection, not the current item: focus alone moves the current item to a row.
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] {
        const auto selected = m_tree->selectedItems();
        currentChanged(selected.isEmpty() ? nullptr : selected.first());
    });

    m_sessionsChanged = NotificationCenter::shared().addObserver(
        Notifications::sessionsChanged, [this, alive = std::weak_ptr<bool>(m_alive)](const Notification &) {
            // The alive test runs on the main thread along with the reload, so a view destroyed
            // there before this call's turn is left alone.
            runOnMainThread([this, alive] {
                if (alive.lock())
                    reload();
            });
        });
    startLoad(true);
}

PlaceholderSidebar::~PlaceholderSidebar()
{
    *m_alive = false;
}

void PlaceholderSidebar::reload()
{
    startLoad(false);
}

void PlaceholderSidebar::startLoad(bool first)
{
    // The loader's threads report; only the main thread touches the view, and only while it exists.
    struct Pending {
        std::optional<DataLoader::Update> last;
    };
    // Shared by both callbacks, which outlive this method. A refresh leaves its latest update here
    // for finished to apply; a first load leaves it empty, as its updates are applied when they
    // come.
    auto pending = std::make_shared<Pending>();
    const std::weak_ptr<bool> alive = m_alive;
    DataLoader::Sink sink;
    sink.update = [this, alive, first, pending](DataLoader::Update update) {
        if (!first) {
            pending->last = std::move(update); // a refresh shows only its final list
            return;
        }
        runOnMainThread([this, alive, update = std::move(update)]() mutable {
            // Scan numbers keep an older load from replacing a newer one: after scan 5 is applied,
            // an update of scan 4 is dropped, while another of scan 5 still goes in.
            if (alive.lock() && update.scan >= m_appliedScan) {
                m_appliedScan = update.scan;
                apply(std::move(update.projects));
            }
        });
    };
    sink.finished = [this, alive, first, pending](int) {
        auto last = std::move(pending->last);
        runOnMainThread([this, alive, first, last = std::move(last)]() mutable {
            if (!alive.lock())
                return;
            if (last && last->scan >= m_appliedScan) {
                m_appliedScan = last->scan;
                apply(std::move(last->projects));
                SearchIndexer::update(m_projects);
            }
            // The flag is set before the signal, so a slot that reads it sees the load as
            // finished. The index gets the list as it stands now, even if no update came.
            if (first) {
                m_firstLoadFinished = true;
                SearchIndexer::update(m_projects);
                emit firstLoadFinished();
            }
        });
    };
    m_load(std::move(sink));
}

void PlaceholderSidebar::apply(std::vector<Agent::Project> projects)
{
    // Indices may change with the new list, so the current row is remembered by session key or
    // project path. This has to come before m_projects is replaced, as the row's numbers refer to
    // the old list.
    std::optional<SessionKey> selectedKey;
    std::optional<QString> selectedProject;
    if (const auto *item = m_tree->currentItem()) {
        const auto project = item->data(0, kProjectRole).toInt();
        const auto session = item->data(0, kSessionRole).toInt();
        if (project >= 0 && std::size_t(project) < m_projects.size()) {
            if (session >= 0 && std::size_t(session) < m_projects[project].sessions.size())
                selectedKey = m_projects[project].sessions[session].key();
            else
                selectedProject = m_projects[project].path;
        }
    }

    m_projects = std::move(projects);
    const auto &home = HomeDirectory::path();
    // Clearing the tree and choosing the row again change the selection, which would otherwise be
    // reported like a user's choice. If the remembered row is gone, nothing is chosen in its place
    // and no callback runs.
    m_suppressCallback = true;
    m_tree->setUpdatesEnabled(false);
    m_tree->clear();
    QList<QTreeWidgetItem *> top;
    top.reserve(qsizetype(m_projects.size()));
    QTreeWidgetItem *reselect = nullptr;
    for (std::size_t p = 0; p < m_projects.size(); ++p) {
        const auto &project = m_projects[p];
        auto *projectItem = new QTreeWidgetItem(QStringList{project.displayPath(home)});
        projectItem->setData(0, kProjectRole, int(p));
        projectItem->setData(0, kSessionRole, -1);
        projectItem->setToolTip(0, project.path);
        if (selectedProject == project.path)
            reselect = projectItem;
        for (std::size_t s = 0; s < project.sessions.size(); ++s) {
            const auto &session = project.sessions[s];
            auto *sessionItem = new QTreeWidgetItem(
                projectItem, QStringList{session.previewText().value_or(session.id())});
            sessionItem->setData(0, kProjectRole, int(p));
            sessionItem->setData(0, kSessionRole, int(s));
            sessionItem->setIcon(0, QIcon(agentIcon(session.providerType(), 16, devicePixelRatioF())));
            sessionItem->setToolTip(0, session.dateLabel());
            if (selectedKey == session.key())
                reselect = sessionItem;
        }
        top.append(projectItem);
    }
    // The project rows, with their sessions already under them, join the tree in one call, which
    // also makes it their owner. Expanding and choosing rows comes after, as it needs them in the
    // tree.
    m_tree->addTopLevelItems(top);
    for (int i = 0; i < qMin(top.size(), 3); ++i)
        top[i]->setExpanded(true);
    if (reselect) {
        m_tree->setCurrentItem(reselect);
        m_tree->scrollToItem(reselect);
    }
    m_tree->setUpdatesEnabled(true);
    m_suppressCallback = false;
}

void PlaceholderSidebar::currentChanged(QTreeWidgetItem *item)
{
    if (m_suppressCallback || !item)
        return;
    const auto project = item->data(0, kProjectRole).toInt();
    const auto session = item->data(0, kSessionRole).toInt();
    if (project < 0 || std::size_t(project) >= m_projects.size())
        return;
    // p refers into m_projects, which the next apply replaces, so a pointer into it that a
    // callback keeps goes stale then.
    const auto &p = m_projects[project];
    if (session >= 0 && std::size_t(session) < p.sessions.size()) {
        if (onSessionSelected)
            onSessionSelected(p.sessions[session], p);
    } else if (onProjectSelected) {
        onProjectSelected(p);
    }
}

bool PlaceholderSidebar::select(const SessionKey &key)
{
    for (int p = 0; p < m_tree->topLevelItemCount(); ++p) {
        auto *projectItem = m_tree->topLevelItem(p);
        // Rows and data can share the indices because apply adds projects and sessions in the
        // order of m_projects.
        const auto &project = m_projects[std::size_t(p)];
        for (int s = 0; s < projectItem->childCount(); ++s) {
            if (project.sessions[std::size_t(s)].key() != key)
                continue;
            auto *item = projectItem->child(s);
            projectItem->setExpanded(true);
            m_tree->setCurrentItem(item); // reports through the selection when it changes
            m_tree->scrollToItem(item);
            return true;
        }
    }
    return false;
}

void PlaceholderSidebar::clearSelectionSilently()
{
    m_suppressCallback = true;
    // The current item goes too, not just the selection: apply reads it and would choose that row
    // again at the next refresh.
    m_tree->setCurrentItem(nullptr);
    m_tree->clearSelection();
    m_suppressCallback = false;
}

std::vector<QWidget *> PlaceholderSidebar::makeTitlebarControls(QWidget *)
{
    return {};
}

} // namespace kestrune
