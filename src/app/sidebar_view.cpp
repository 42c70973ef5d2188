/*
 * Drives two sidebar lists, one visible at a time, from a single data source. Project lists come
 * in through the first load's feed or the refresher and go into the data source; the visible
 * list's rows are then synced at once, while the other is only marked stale and synced when its
 * mode is chosen. Selections run the other way, from a tree's signal or press through reportRow to
 * the callbacks, and m_suppressSelectionCallback silences the changes the view makes itself.
 * Notifications of filter, store and activity changes are brought to the main thread first,
 * because the rows and flags have no locks.
 */
#include "app/sidebar_view.h"

#include "app/agent_filter_popover.h"
#include "app/desktop_alerts.h"
#include "app/keys_of_hidden.h"
#include "app/mode_segmented_control.h"
#include "app/session_info_sheet.h"
#include "app/sidebar_tree.h"
#include "app/symbols.h"
#include "app/terminal_actions.h"
#include "app/theme.h"
#include "base/main_thread.h"
#include "base/user_defaults.h"
#include "live/resume_command.h"
#include "live/session_activity.h"
#include "live/terminal_focus.h"
#include "loading/session_watcher.h"
#include "model/agent_filter.h"
#include "platform/workspace.h"
#include "search/search_indexer.h"
#include "store/home_directory.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrune {
namespace {

// Runs the handler at once on the main thread, else queued to it while the view lives.
NotificationCenter::Observer onMainThread(SidebarView *view, std::function<void(const Notification &)> handler)
{
    // The queued task copies both the handler and the notification, because the reference passed
    // in is only good for the duration of this call.
    return [view, handler = std::move(handler)](const Notification &notification) {
        if (isMainThread())
            handler(notification);
        else
            runOnMainThread(view, [handler, notification] { handler(notification); });
    };
}

// The filter button's symbol: filled while some agent is hidden, in a grey that reads on either appearance.
QIcon agentFilterImage(bool anyDisabled)
{
    // The palette is read on each call, so an icon already made keeps its old grey;
    // updateAgentFilterImage has to make a new one when the theme changes.
    const QColor grey = Theme::isDark(QApplication::palette()) ? QColor::fromRgbF(0.78f, 0.78f, 0.78f)
                                                                : QColor::fromRgbF(0.3f, 0.3f, 0.3f);
    return Symbols::icon(anyDisabled ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                                     : QStringLiteral("line.3.horizontal.decrease.circle"),
                         grey, 16);
}

} // namespace

SidebarMode storedSidebarMode()
{
    const auto value = UserDefaults::standard().integer(UserDefaultsKeys::sidebarMode);
    // setMode stores the enum's own number, so this test relies on SidebarMode::Projects being 0.
    // A stored 0 gives projects; a stored 1 or 7 gives recents.
    return value && *value == 0 ? SidebarMode::Projects : SidebarMode::Recents;
}

SidebarView::Services SidebarView::Services::standard()
{
    // The members not set here stay empty on purpose: makeRows then means the feed's own thread,
    // and showAlert is filled in by the constructor, which has a window to show alerts over.
    Services services;
    services.home = HomeDirectory::path();
    services.firstLoad = [](DataLoader::Sink sink) { DataLoader::shared().load(std::nullopt, std::move(sink)); };
    services.publishedProjects = [] { return DataLoader::shared().projects(); };
    services.isSharedWatcher = [](const QVariant &sender) {
        // Compares addresses. A sender that holds no QObject pointer converts to null, which never
        // equals the watcher's address.
        return sender.value<QObject *>() == &SessionWatcher::shared();
    };
    services.indexProjects = [](std::span<const Agent::Project> projects) { SearchIndexer::update(projects); };
    services.indexStoresChanged = [](std::span<const QString> paths) { SearchIndexer::storesChanged(paths); };
    services.workspace = std::make_shared<DesktopWorkspace>([] { QApplication::beep(); });
    services.showInfo = showSessionInfo;
    services.resume = showInTerminal;
    return services;
}

SidebarView::SidebarView(Services services, QWidget *parent)
    : SidebarPane(parent)
    , m_services(std::move(services))
    , m_mode(storedSidebarMode())
    , m_dataSource(m_services.home)
    , m_projectsModel(std::make_unique<SidebarModel>(SidebarMode::Projects))
    , m_recentsModel(std::make_unique<SidebarModel>(SidebarMode::Recents))
{
    // window() is asked when an alert is shown, not here, so the alert goes over whatever window
    // holds the view by then.
    if (!m_services.showAlert)
        m_services.showAlert = [this](const Alert &alert) { alert.show(window()); };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Each tree keeps a reference to its model, so the models are made earlier, in the initializer
    // list, and the destructor removes the trees before them.
    m_projectsTree = new SidebarTree(*m_projectsModel, this);
    m_recentsTree = new SidebarTree(*m_recentsModel, this);
    for (const SidebarMode mode : {SidebarMode::Projects, SidebarMode::Recents}) {
        SidebarTree &list = tree(mode);
        list.setVisible(mode == m_mode);
        layout->addWidget(&list, 1);
        // The signal's own arguments are dropped: selectionChanged reads the selection afresh from
        // the tree, so it reports the state and not the difference.
        connect(list.selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this, mode] { selectionChanged(mode); });
        list.fillContextMenu = [this](QMenu &menu, const QPoint &position) { fillContextMenu(menu, position); };
        list.onSelectedRowPressed = [this, mode](const QModelIndex &index) { selectedRowClicked(mode, index); };
        list.onFirstRowPainted = [this] {
            // Both lists share this flag, so the signal goes out once per view, for whichever list
            // paints a row first.
            if (!std::exchange(m_firstRowPainted, true))
                emit firstRowPainted();
        };
    }
    // Reports of the user's own collapsing; those of a reload are ignored by the data source.
    connect(m_projectsTree, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        if (const ProjectNode *node = m_projectsModel->projectNode(index))
            m_dataSource.projectCollapsed(*node);
    });
    connect(m_projectsTree, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        if (const ProjectNode *node = m_projectsModel->projectNode(index))
            m_dataSource.projectExpanded(*node);
    });

    m_filterField = new QLineEdit(this);
    m_filterField->setPlaceholderText(QStringLiteral("Filter"));
    m_filterField->setClearButtonEnabled(true);
    QFont font = m_filterField->font();
    font.setPixelSize(11);
    m_filterField->setFont(font);
    m_filterField->setFixedHeight(22);
    m_filterField->setAttribute(Qt::WA_MacShowFocusRect, false);
    // textChanged also fires for the clear button and for text set by code, so the filter follows
    // the field however it changes.
    connect(m_filterField, &QLineEdit::textChanged, this, &SidebarView::setFilterText);
    auto *filterRow = new QHBoxLayout;
    filterRow->setContentsMargins(8, 4, 8, 6);
    filterRow->addWidget(m_filterField);
    layout->addLayout(filterRow);

    // The refresher must exist before the first load can report, because firstLoadStep compares
    // each list with its appliedScan. Its onResult is likewise set before start(), so no result
    // can arrive without a receiver.
    m_refresher = std::make_unique<SidebarRefresher>(m_services.refreshLoad, m_services.clock, m_services.isWatching);
    startFirstLoad();
    m_refresher->onResult = [this](const std::vector<Agent::Project> &projects) { applyResult(projects); };
    m_refresher->start();

    auto &center = NotificationCenter::shared();
    m_observers.emplace_back(center.addObserver(Notifications::agentFilterChanged,
                                                onMainThread(this, [this](const Notification &) { agentFilterChanged(); })));
    m_observers.emplace_back(center.addObserver(
        Notifications::sessionsChanged,
        onMainThread(this, [this](const Notification &notification) { sessionsChanged(notification); })));
    m_observers.emplace_back(center.addObserver(Notifications::sessionActivityChanged,
                                                onMainThread(this, [this](const Notification &) { refreshLiveStatus(); })));
}

SidebarView::~SidebarView()
{
    // The views go before the models they show.
    delete m_projectsTree;
    // Without these deletes the trees would live on until the QWidget base destroys its children,
    // which happens after the members, the two models among them, are gone.
    delete m_recentsTree;
}

SidebarTree &SidebarView::tree(SidebarMode mode) const
{
    return mode == SidebarMode::Projects ? *m_projectsTree : *m_recentsTree;
}

SidebarModel &SidebarView::model(SidebarMode mode) const
{
    return mode == SidebarMode::Projects ? *m_projectsModel : *m_recentsModel;
}

void SidebarView::startFirstLoad()
{
    // The loader's threads report; each list is made into rows on the way, and the main thread shows the
    // newest whose rows are made, only while the view lives. A loaded machine may bring lists faster than the
    // main thread gets to them: one it has not got to is replaced, so it neither builds nor frees lists nobody
    // will see.
    const QPointer<SidebarView> guard(this);
    m_firstLoadLists = SidebarListFeed::make(
        [guard] {
            // The guard is tested inside the queued task and not on the loader's thread: only on
            // the main thread, where the view is destroyed, does the answer still hold when
            // firstLoadStep is called.
            runOnMainThread([guard] {
                if (guard)
                    guard->firstLoadStep();
            });
        },
        m_services.makeRows);
    DataLoader::Sink sink;
    // The sink holds its own share of the feed, so the loader can go on putting lists into it
    // after the view is destroyed.
    sink.update = [lists = m_firstLoadLists](DataLoader::Update update) { lists->put(std::move(update)); };
    // The index gets the published list even when the view is gone by then.
    sink.finished = [guard, published = m_services.publishedProjects, index = m_services.indexProjects](int) {
        // The shared pointer keeps the published list alive while the index reads it through a
        // span. With no list published, the index is given an empty span.
        const auto projects = published ? published() : nullptr;
        if (index)
            index(projects ? std::span<const Agent::Project>(*projects) : std::span<const Agent::Project>());
        runOnMainThread([guard] {
            if (!guard)
                return;
            // The end of the stream is only noted here. A list may still be waiting in the feed,
            // so finishFirstLoadWhenShown decides whether the load counts as finished.
            guard->m_firstLoadEnded = true;
            guard->finishFirstLoadWhenShown();
        });
    };
    m_services.firstLoad(std::move(sink));
}

void SidebarView::firstLoadStep()
{
    // There may be nothing to take, for instance when an earlier step already took the newest
    // list. The step still goes on to the end check below, since this may be the last one.
    std::optional<SidebarListFeed::Ready> ready = m_firstLoadLists->take();
    // Unless a refresh of a later scan was shown meanwhile.
    if (ready && ready->update.scan >= m_refresher->appliedScan) {
        // With appliedScan at 5, a list of scan 4 is passed over, while further lists of scan 5
        // are still shown as that scan goes on. The number is raised before the projects are moved
        // out of the update.
        m_refresher->appliedScan = ready->update.scan;
        std::vector<Agent::Project> replaced;
        // The rows stay owned by ready during this call, which gets only a plain pointer to them.
        // Afterwards they go to the feed's drop together with the replaced list, instead of being
        // freed when this block ends.
        m_dataSource.setProjects(std::move(ready->update.projects), ready->rows.get(), &replaced);
        m_firstLoadLists->drop(std::move(ready->rows), std::move(replaced));
        reloadMode(m_mode);
        m_stale[std::size_t(m_mode == SidebarMode::Projects ? SidebarMode::Recents : SidebarMode::Projects)] = true;
    }
    finishFirstLoadWhenShown();
}

void SidebarView::finishFirstLoadWhenShown()
{
    // A list still on its way: its step reports the end once it has shown it.
    if (!m_firstLoadEnded || m_firstLoadFinished || !m_firstLoadLists->isEmpty())
        return;
    // Set before the signal, so a slot that asks hasFinishedFirstLoad() gets true and a nested
    // call cannot emit again. Both the last step and the end of the stream lead here; whichever
    // comes later emits.
    m_firstLoadFinished = true;
    emit firstLoadFinished();
}

void SidebarView::applyResult(const std::vector<Agent::Project> &projects)
{
    // A false return ends the work here: the rows, the selection and the search index all stay as
    // they are.
    if (!m_dataSource.setProjects(projects))
        return;
    reloadKeepingSelection();
    if (m_services.indexProjects)
        m_services.indexProjects(projects);
}

void SidebarView::reloadMode(SidebarMode mode)
{
    SidebarModel &rows = model(mode);
    SidebarTree &list = tree(mode);
    // The sync and the expansion run inside the data source's reload, so the collapsed and
    // expanded signals they cause count as the reload's and not as the user's choice. Only rows
    // whose state differs are touched. The other mode's stale flag is left to the caller.
    m_dataSource.reload(mode, [&] {
        rows.sync(m_dataSource);
        if (mode != SidebarMode::Projects)
            return;
        for (int row = 0; row < rows.rowCount(); ++row) {
            const QModelIndex index = rows.index(row, 0);
            // The node is used without a null check: this relies on every top-level row of the
            // projects list being a project.
            const bool expand = m_dataSource.shouldExpand(*rows.projectNode(index));
            if (expand != list.isExpanded(index))
                list.setExpanded(index, expand);
        }
    });
    list.updateSpinner();
    m_stale[std::size_t(mode)] = false;
}

void SidebarView::reloadKeepingSelection()
{
    const QModelIndex selected = selectedIndex(m_mode);
    const SidebarModel &rows = model(m_mode);
    // The key or path is copied out before the reload, since the selected node and its index may
    // not survive it. At most one of the two is set; with neither, nothing was selected and
    // nothing is restored.
    std::optional<SessionKey> sessionKey;
    std::optional<QString> projectPath;
    if (const SessionNode *session = rows.sessionNode(selected))
        sessionKey = session->session.key();
    else if (const ProjectNode *project = rows.projectNode(selected))
        projectPath = project->project.path;

    // A plain flag, not a count: a nested use would end the silence at its own reset. Code that
    // runs between setting and clearing it must therefore not call another method that does the
    // same.
    m_suppressSelectionCallback = true;
    reloadMode(m_mode);
    m_stale[std::size_t(m_mode == SidebarMode::Projects ? SidebarMode::Recents : SidebarMode::Projects)] = true;
    // The rows follow their items, so the selection is usually still in place; look again only when not.
    const QModelIndex now = selectedIndex(m_mode);
    QModelIndex kept;
    if (projectPath) {
        const ProjectNode *project = rows.projectNode(now);
        kept = project && project->project.path == *projectPath ? now : findProject(m_mode, *projectPath);
    } else if (sessionKey) {
        const SessionNode *session = rows.sessionNode(now);
        kept = session && session->session.key() == *sessionKey ? now : findSession(m_mode, *sessionKey);
    }
    // Suppose the selected session moves from row 3 to row 4. If the selection followed it, kept
    // equals now and nothing is touched; if it was lost, the session is found at row 4 and
    // selected again without scrolling. Either way no callback hears of it.
    if (kept.isValid() && kept != now)
        selectRow(m_mode, kept, false);
    else if (!kept.isValid() && (projectPath || sessionKey))
        currentTree().selectionModel()->clear(); // what was selected is gone: nothing is, rather than another row
    m_suppressSelectionCallback = false;
}

void SidebarView::setFilterText(const QString &text)
{
    // Lower-cased here, so "Foo" and "foo" reach the data source as the same filter.
    m_dataSource.setFilterText(text.toLower());
    reloadKeepingSelection();
    // Other rows now: the offset into the old ones would hide the first match.
    for (const SidebarMode mode : {SidebarMode::Projects, SidebarMode::Recents})
        tree(mode).scrollToTop();
}

void SidebarView::setMode(SidebarMode mode)
{
    // Read before m_mode changes, while the old list is still the current one. Only a session is
    // carried over; a selected project is not.
    std::optional<SessionKey> remembered;
    if (const SessionNode *session = model(m_mode).sessionNode(selectedIndex(m_mode)))
        remembered = session->session.key();

    // Switched before the lists are shown and hidden, because selectionChanged and currentTree go
    // by m_mode.
    m_mode = mode;
    UserDefaults::standard().setInteger(UserDefaultsKeys::sidebarMode, qint64(mode));
    if (m_modeControl)
        m_modeControl->setSelectedSegment(int(mode));
    // The chosen list shows first and takes the keys the other held: hidden with them, the other would hand
    // them to the filter field, and the arrows would type there.
    tree(mode).show();
    hideGivingKeysTo(tree(mode == SidebarMode::Projects ? SidebarMode::Recents : SidebarMode::Projects), tree(mode));

    m_suppressSelectionCallback = true;
    // The sync has to come before findSession below, which searches the list's present rows and
    // would miss a session that arrived while this list was hidden.
    if (m_stale[std::size_t(mode)])
        reloadMode(mode);
    refreshLiveStatus();
    SidebarTree &list = tree(mode);
    if (remembered) {
        if (const QModelIndex found = findSession(mode, *remembered); found.isValid())
            selectRow(mode, found, true);
    } else {
        // The list may still hold a selection from the last time it was shown; with no session to
        // carry over, that one is removed.
        list.selectionModel()->clearSelection();
    }
    m_suppressSelectionCallback = false;
}

bool SidebarView::select(const SessionKey &key)
{
    // A session inside a collapsed project counts as not found, so the result is false and the
    // selection stays. If the row is selected already, the result is true but the selection model
    // signals nothing, so no callback runs.
    const QModelIndex found = findSession(m_mode, key);
    if (!found.isValid())
        return false;
    selectRow(m_mode, found, true); // reports through the selection handling when it changes
    return true;
}

void SidebarView::clearSelectionSilently()
{
    m_suppressSelectionCallback = true;
    // Both lists are cleared, so the hidden one does not bring back an old selection when it is
    // shown again.
    for (const SidebarMode mode : {SidebarMode::Projects, SidebarMode::Recents})
        tree(mode).selectionModel()->clearSelection();
    m_suppressSelectionCallback = false;
}

void SidebarView::selectProjectSilently(const QString &projectPath)
{
    const QModelIndex found = findProject(m_mode, projectPath);
    if (!found.isValid())
        return;
    m_suppressSelectionCallback = true;
    selectRow(m_mode, found, true);
    m_suppressSelectionCallback = false;
}

void SidebarView::selectRow(SidebarMode mode, const QModelIndex &index, bool scroll)
{
    SidebarTree &list = tree(mode);
    // A view scrolls to every new current row by itself; a selection kept through a reload must not move.
    const bool autoScroll = list.hasAutoScroll();
    // Turned off only around the change and then put back to what it was, so that scrolling is
    // decided by the scroll argument alone.
    list.setAutoScroll(false);
    list.selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list.setAutoScroll(autoScroll);
    if (scroll)
        list.scrollTo(index);
}

QModelIndex SidebarView::selectedIndex(SidebarMode mode) const
{
    const QModelIndexList rows = tree(mode).selectionModel()->selectedRows();
    // With no selection this is an invalid index. Callers pass it straight to projectNode and
    // sessionNode and count on getting null for it.
    return rows.isEmpty() ? QModelIndex() : rows.first();
}

QModelIndex SidebarView::findSession(SidebarMode mode, const SessionKey &key) const
{
    const SidebarModel &rows = model(mode);
    const SidebarTree &list = tree(mode);
    const auto matches = [&](const QModelIndex &index) {
        const SessionNode *node = rows.sessionNode(index);
        return node && node->session.key() == key;
    };
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QModelIndex index = rows.index(row, 0);
        // Top-level rows are tested too, because in the recents list the sessions stand there and
        // not under a project.
        if (matches(index))
            return index;
        // Sessions inside a collapsed project are not rows of the list.
        if (!list.isExpanded(index))
            continue;
        for (int child = 0; child < rows.rowCount(index); ++child) {
            if (const QModelIndex session = rows.index(child, 0, index); matches(session))
                return session;
        }
    }
    return {};
}

QModelIndex SidebarView::findProject(SidebarMode mode, const QString &path) const
{
    const SidebarModel &rows = model(mode);
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QModelIndex index = rows.index(row, 0);
        if (const ProjectNode *project = rows.projectNode(index); project && project->project.path == path)
            return index;
    }
    return {};
}

void SidebarView::selectionChanged(SidebarMode mode)
{
    if (mode != m_mode)
        return; // the hidden list's selection, moved by a reload
    // The repaint comes before the suppression test, so selections changed silently are drawn as
    // well.
    tree(mode).viewport()->update();
    if (m_suppressSelectionCallback)
        return;
    // A cleared selection also gets here, but its invalid index is neither a project nor a
    // session, so no callback runs.
    reportRow(mode, selectedIndex(mode), onProjectSelected, onSessionSelected);
}

void SidebarView::selectedRowClicked(SidebarMode mode, const QModelIndex &index)
{
    if (mode == m_mode)
        reportRow(mode, index, onSelectedProjectClicked, onSelectedSessionClicked);
}

void SidebarView::reportRow(SidebarMode mode, const QModelIndex &index, const ProjectCallback &projectCallback,
                            const SessionCallback &sessionCallback) const
{
    const SidebarModel &rows = model(mode);
    // The callbacks get references into the rows and the data source, so one that needs the values
    // after it returns must copy them.
    if (const ProjectNode *projectNode = rows.projectNode(index)) {
        if (projectCallback)
            projectCallback(projectNode->project);
    } else if (const SessionNode *session = rows.sessionNode(index)) {
        const Agent::Project *project = projectOf(*session);
        if (project && sessionCallback)
            sessionCallback(session->session, *project);
    }
}

void SidebarView::refreshLiveStatus()
{
    // The badges and tooltips read the live state when they are drawn: repainting the visible rows is enough.
    currentTree().viewport()->update();
}

void SidebarView::agentFilterChanged()
{
    updateAgentFilterImage();
    reloadKeepingSelection();
}

void SidebarView::updateAgentFilterImage()
{
    // The button is null until makeTitlebarControls has run and again once its parent has
    // destroyed it; the call then does nothing.
    if (m_agentFilterButton)
        m_agentFilterButton->setIcon(agentFilterImage(!AgentFilter::shared().disabled().isEmpty()));
}

void SidebarView::sessionsChanged(const Notification &notification)
{
    if (!m_services.isSharedWatcher || !m_services.isSharedWatcher(notification.object))
        return;
    const auto found = notification.userInfo.constFind(QStringLiteral("paths"));
    // Looking up the key keeps a missing "paths" apart from an empty list. When it is missing,
    // nullopt is marked in place of named providers, and the index is not told, as there are no
    // paths to give it.
    if (found == notification.userInfo.cend()) {
        m_refresher->markChanged(std::nullopt);
        m_refresher->refresh();
        return;
    }
    const QStringList paths = found->toStringList();
    // Marked before refresh() is called, so that the refresh started here already knows of the
    // change.
    m_refresher->markChanged(SessionWatcher::changedProviders(paths, m_services.home));
    m_refresher->refresh();
    if (m_services.indexStoresChanged)
        m_services.indexStoresChanged(paths);
}

std::vector<QWidget *> SidebarView::makeTitlebarControls(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(32, 22);
    button->setIconSize(QSize(16, 16));
    button->setToolTip(QStringLiteral("Filter agents"));
    button->setAccessibleName(QStringLiteral("Filter agents"));
    connect(button, &QToolButton::clicked, this, &SidebarView::showAgentFilter);
    // Stored before the image is updated, since updateAgentFilterImage reaches the button through
    // this pointer. It is a QPointer because the button belongs to the title row's parent, which
    // may go before the view does.
    m_agentFilterButton = button;
    updateAgentFilterImage();
    connect(&Theme::shared(), &Theme::changed, this, &SidebarView::updateAgentFilterImage);

    auto *control = new ModeSegmentedControl(parent);
    control->setSelectedSegment(int(m_mode));
    connect(control, &ModeSegmentedControl::segmentChosen, this, [this](int segment) {
        // The segments follow the enum's numbers: 0 is projects and 1 is recents. Any other value,
        // such as -1, falls back to the stored mode.
        setMode(segment == 0 ? SidebarMode::Projects : segment == 1 ? SidebarMode::Recents : storedSidebarMode());
    });
    m_modeControl = control;
    return {button, control};
}

void SidebarView::showAgentFilter()
{
    auto *popover = new AgentFilterPopover(m_dataSource.sessionCounts(), this);
    if (m_agentFilterButton)
        popover->popUp(m_agentFilterButton);
    else
        popover->popUp(this);
}

void SidebarView::showInFileManager(const QString &path)
{
    // A project's folder, or even a transcript, may be gone (a home copied from another computer names
    // folders of that one): the nearest folder above it stands in, and when there is none the user is told.
    switch (reveal(path, m_services.home, *m_services.workspace)) {
    case Revealed::Shown: return;
    case Revealed::NoFileManager: return m_services.showAlert(Alert::noFileManager(path));
    case Revealed::NothingThere: return m_services.showAlert(Alert::notFound(path));
    }
}

void SidebarView::fillContextMenu(QMenu &menu, const QPoint &viewportPosition)
{
    menu.clear();
    const SidebarModel &rows = model(m_mode);
    // The row comes from the click's position and not from the selection, so the menu can serve a
    // row that is not selected. Outside the rows the index is invalid and the menu stays empty.
    const QModelIndex index = currentTree().indexAt(viewportPosition);
    if (const ProjectNode *project = rows.projectNode(index)) {
        menu.addAction(QStringLiteral("Show in File Manager"), this,
                       [this, path = project->project.path] { showInFileManager(path); });
        return;
    }
    const SessionNode *node = rows.sessionNode(index);
    if (!node)
        return;
    // Session and project are copied into the actions, because a refresh may replace the rows and
    // the project list while the menu is open.
    const Agent::Session session = node->session;
    menu.addAction(QStringLiteral("Show in File Manager"), this,
                   [this, path = session.filePath()] { showInFileManager(path); });
    const Agent::Project *found = projectOf(*node);
    const std::optional<Agent::Project> project = found ? std::optional(*found) : std::nullopt;
    menu.addAction(QStringLiteral("Get Info"), this, [this, session, project] {
        if (project && m_services.showInfo)
            m_services.showInfo(window(), session, *project);
    });
    if (project) {
        // Without a command the terminal entries and their separator are left out, and the menu
        // goes from "Get Info" straight to the chat ID.
        if (const auto command = ResumeCommand::commandLine(session, *project)) {
            menu.addSeparator();
            // The live process only picks the wording, as it stands when the menu is filled; both
            // labels run the same resume service.
            menu.addAction(TerminalFocus::livePid(session) ? QStringLiteral("Show in Terminal")
                                                           : QStringLiteral("Resume in Terminal"),
                           this, [this, session, project] {
                               if (m_services.resume)
                                   m_services.resume(session, *project);
                           });
            menu.addAction(QStringLiteral("Copy Resume Command"), this,
                           [command = *command] { QApplication::clipboard()->setText(command); });
        }
    }
    menu.addSeparator();
    menu.addAction(QStringLiteral("Copy Chat ID"), this,
                   [id = session.id()] { QApplication::clipboard()->setText(id); });
}

} // namespace kestrune
