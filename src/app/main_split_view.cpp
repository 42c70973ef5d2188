#include "app/main_split_view.h"

#include "app/commit_inspector.h"
#include "app/desktop_alerts.h"
#include "app/keys_of_hidden.h"
#include "app/project_stats_view.h"
#include "app/sidebar_pane.h"
#include "base/blocking_pool.h"
#include "base/main_thread.h"
#include "base/notification_center.h"
#include "base/pool_task.h"
#include "providers/claude/claude_project_provider.h"
#include "stats/session_transcript.h"
#include "store/home_directory.h"
#include "store/known_project_paths.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

namespace kestrune {
namespace {

constexpr int kSidebarMinimum = 220;
constexpr int kSidebarMaximum = 400;
constexpr int kChatMinimum = 400;
constexpr int kInspectorMinimum = 320;
constexpr int kInspectorMaximum = 900;

QString standardized(const QString &path)
{
    return SessionKey::standardizedStorePath(path);
}

bool isSubagentTranscript(const QString &path)
{
    return QFileInfo(path).dir().dirName() == QLatin1String("subagents");
}

// A Claude Code transcript reached from elsewhere (a link, the statistics) as a session of projectId.
Agent::Session reachedSession(const QString &filePath, const QString &projectId)
{
    const QFileInfo file(filePath);
    const auto modified = file.lastModified();
    return Agent::Session(std::nullopt, file.completeBaseName(), filePath, projectId,
                          modified.isValid() ? Date::fromDateTime(modified) : Date::distantPast(),
                          Agent::ProviderType::Claude);
}

} // namespace

MainSplitView::MainSplitView(SidebarPane *sidebar, ChatPane *chat, QWidget *parent)
    : MainSplitView(sidebar, chat, Services{}, parent)
{
}

MainSplitView::MainSplitView(SidebarPane *sidebar, ChatPane *chat, Services services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_sidebar(sidebar), m_chat(chat)
{
    if (!m_services.resolve)
        m_services.resolve = Services{}.resolve;
    if (!m_services.beep)
        m_services.beep = [] { QApplication::beep(); };
    if (!m_services.showAlert) {
        m_services.showAlert = [this](const QString &message, const QString &informative) {
            Alert{message, informative, std::nullopt, Alert::Kind::Information}.show(window());
        };
    }

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);

    m_sidebar->setMinimumWidth(kSidebarMinimum);
    m_sidebar->setMaximumWidth(kSidebarMaximum);
    m_splitter->addWidget(m_sidebar);

    // The statistics lie over the chat in the same cell; shown, they hide it.
    auto *chatCell = new QWidget(m_splitter);
    chatCell->setMinimumWidth(kChatMinimum);
    auto *cellLayout = new QGridLayout(chatCell);
    cellLayout->setContentsMargins(0, 0, 0, 0);
    cellLayout->addWidget(m_chat, 0, 0);
    m_stats = new ProjectStatsView(chatCell);
    cellLayout->addWidget(m_stats, 0, 0);
    m_stats->hide();
    m_splitter->addWidget(chatCell);

    m_commit = new CommitInspector(m_splitter);
    m_commit->setMinimumWidth(kInspectorMinimum);
    m_commit->setMaximumWidth(kInspectorMaximum);
    m_commit->hide(); // starts collapsed
    m_splitter->addWidget(m_commit);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setStretchFactor(2, 0);
    m_splitter->setSizes({260, 840, 0});

    const QPointer<MainSplitView> self(this);
    m_typographyObserver = NotificationCenter::shared().addObserver(Notifications::chatTypographyChanged,
                                                                    [self](const Notification &) {
        runOnMainThread([self] {
            if (self)
                self->m_chat->typographyDidChange();
        });
    });
    m_commit->onClose = [self] {
        if (!self || self->isCommitInspectorCollapsed())
            return;
        self->m_inspectorWidthBeforeCollapse = self->m_splitter->sizes().value(2);
        hideGivingKeysTo(*self->m_commit, self->keysOfFrontPane());
    };
    // The panes' callbacks reach the view only while it lives.
    const auto whileAlive = [self](auto member) {
        return [self, member](const auto &...arguments) {
            if (self)
                (self->*member)(arguments...);
        };
    };
    m_sidebar->onSessionSelected = whileAlive(&MainSplitView::sessionSelected);
    m_sidebar->onProjectSelected = whileAlive(&MainSplitView::projectSelected);
    m_sidebar->onSelectedSessionClicked = whileAlive(&MainSplitView::showUnlessOnScreen);
    m_sidebar->onSelectedProjectClicked = whileAlive(&MainSplitView::showStatsUnlessOnScreen);
    m_stats->onOpen = [self](const Agent::Session &session, const Agent::Project &project) {
        if (self)
            self->show(session, project); // a member pointer would not take show()'s default reveal
    };
    m_stats->onOpenEarliestSubagent = whileAlive(&MainSplitView::openEarliestSubagent);
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
        if (onSidebarCollapsedChanged)
            onSidebarCollapsedChanged(isSidebarCollapsed());
    });
}

MainSplitView::~MainSplitView()
{
    NotificationCenter::shared().removeObserver(m_typographyObserver);
}

QString MainSplitView::windowTitleText() const
{
    return window() ? window()->windowTitle() : QString();
}

void MainSplitView::setWindowTitleText(const QString &title)
{
    if (window())
        window()->setWindowTitle(title);
}

void MainSplitView::hideStats()
{
    giveKeysTo(Pane::Chat, KeysFrom::PaneLeaving); // before the hiding, which would hand them on
    m_stats->hide();
}

void MainSplitView::showStats()
{
    m_stats->QWidget::show();
    m_stats->raise();
    giveKeysTo(Pane::Stats, KeysFrom::PaneLeaving);
}

void MainSplitView::giveKeysTo(Pane pane, KeysFrom from)
{
    QWidget &shown = pane == Pane::Chat ? static_cast<QWidget &>(*m_chat) : *m_stats;
    QWidget &leaving = pane == Pane::Chat ? static_cast<QWidget &>(*m_stats) : *m_chat;
    // Also the keys the window gives back when it is active again (a search hit is opened from the search panel).
    if (holdsWindowKeys(shown))
        return;
    // Keys left in a pane hidden (Qt hands them to the next control of the window, the sidebar's filter button)
    // or covered (the chat under the statistics would scroll unseen) always go.
    if (!holdsWindowKeys(leaving)) {
        if (from == KeysFrom::PaneLeaving)
            return;
        // A field of this window that the user types in keeps them.
        if (const auto *field = qobject_cast<const QLineEdit *>(QApplication::focusWidget());
            field && field->window() == window())
            return;
    }
    keysOf(pane).setFocus(Qt::OtherFocusReason);
}

QWidget &MainSplitView::keysOf(Pane pane) const
{
    if (pane == Pane::Chat)
        return *m_chat;
    return m_stats->scrollArea(); // the statistics scroll by their keys
}

QWidget &MainSplitView::keysOfFrontPane() const
{
    return keysOf(isStatsShown() ? Pane::Stats : Pane::Chat);
}

bool MainSplitView::isStatsShown() const
{
    return !m_stats->isHidden();
}

void MainSplitView::showInChat(const Agent::Session &session, const Agent::Project &project)
{
    hideStats();
    m_chat->show(session, project);
    setWindowTitleText(project.displayPath(HomeDirectory::path()));
}

void MainSplitView::sessionSelected(const Agent::Session &session, const Agent::Project &project)
{
    if (!m_followingLink)
        clearHistory();
    showInChat(session, project);
}

void MainSplitView::projectSelected(const Agent::Project &project)
{
    clearHistory();
    m_stats->show(project);
    showStats();
    setWindowTitleText(project.displayPath(HomeDirectory::path()));
}

void MainSplitView::showUnlessOnScreen(const Agent::Session &session, const Agent::Project &project)
{
    const auto shown = m_chat->current();
    if (!shown || shown->first.key() != session.key()) {
        sessionSelected(session, project);
        return;
    }
    if (!isStatsShown())
        return;
    // The chat holds the session under the statistics: uncovered rather than loaded again, it keeps its place
    // and the hit a search just revealed in it.
    if (!m_followingLink)
        clearHistory();
    hideStats();
    setWindowTitleText(project.displayPath(HomeDirectory::path()));
}

void MainSplitView::showStatsUnlessOnScreen(const Agent::Project &project)
{
    const auto &shownProject = m_stats->project();
    if (isStatsShown() && shownProject && shownProject->path == project.path)
        return;
    projectSelected(project);
}

void MainSplitView::show(const Agent::Session &session, const Agent::Project &project,
                         const std::optional<Reveal> &reveal)
{
    clearHistory();
    if (reveal)
        m_chat->reveal(reveal->query, reveal->line, session);
    if (m_sidebar->select(session.key())) {
        // A row that was already selected reports nothing, and the chat may show another session
        // meanwhile (one reached through a link): show the chosen one all the same.
        showUnlessOnScreen(session, project);
    } else {
        // No row shows the session (its project is collapsed, or the filter hides it): the selected row stays,
        // and a click on it shows what it stands for again.
        showInChat(session, project);
    }
    // Left in the sidebar, the keys would move its selection and replace the chat.
    giveKeysTo(Pane::Chat, KeysFrom::Anywhere);
}

void MainSplitView::selectOrShow(const Agent::Session &session, const Agent::Project &project, bool subagent)
{
    if (!subagent && m_sidebar->select(session.key())) {
        showUnlessOnScreen(session, project); // the row was already selected: see show()
        return;
    }
    m_sidebar->clearSelectionSilently();
    m_chat->show(session, project);
}

void MainSplitView::openCommit(const QString &sha, const QString &repository)
{
    m_commit->load(sha, repository);
    if (!isCommitInspectorCollapsed())
        return;
    const int total = m_splitter->width();
    const int sidebarWidth = isSidebarCollapsed() ? 0 : m_splitter->sizes().value(0);
    const int target = qMax(int(0.4 * total), 480);
    // What the panes share once the inspector is shown: the width less the dividers between them.
    const int room = total - m_splitter->handleWidth() * (isSidebarCollapsed() ? 1 : 2);
    // The inspector comes back at the width it had; it is widened only while the chat keeps more than its
    // minimum. The sidebar keeps its width either way, and the chat gives the room (down to its minimum).
    int width = qMax(m_inspectorWidthBeforeCollapse, kInspectorMinimum);
    if (width < target - 1 && total - target - sidebarWidth > kChatMinimum)
        width = target;
    else
        width = qMax(kInspectorMinimum, qMin(width, room - sidebarWidth - kChatMinimum));
    m_commit->QWidget::show();
    auto sizes = m_splitter->sizes();
    sizes[0] = sidebarWidth;
    sizes[1] = qMax(0, room - sidebarWidth - width);
    sizes[2] = width;
    m_splitter->setSizes(sizes);
}

bool MainSplitView::openCommit(const CommitLink &commit)
{
    openCommit(commit.sha(), commit.repository());
    return true;
}

bool MainSplitView::openTranscript(const TranscriptLinkRequest &request)
{
    openTranscript(request.link());
    return true;
}

bool MainSplitView::isCommitInspectorCollapsed() const
{
    return m_commit->isHidden();
}

void MainSplitView::toggleSidebar()
{
    if (isSidebarCollapsed()) {
        m_sidebar->QWidget::show();
        auto sizes = m_splitter->sizes();
        sizes[0] = m_sidebarWidthBeforeCollapse;
        m_splitter->setSizes(sizes);
    } else {
        m_sidebarWidthBeforeCollapse = qBound(kSidebarMinimum, m_splitter->sizes().value(0), kSidebarMaximum);
        hideGivingKeysTo(*m_sidebar, keysOfFrontPane());
    }
    if (onSidebarCollapsedChanged)
        onSidebarCollapsedChanged(isSidebarCollapsed());
}

bool MainSplitView::isSidebarCollapsed() const
{
    return m_sidebar->isHidden();
}

QByteArray MainSplitView::saveSplitState() const
{
    return m_splitter->saveState();
}

void MainSplitView::restoreSplitState(const QByteArray &state)
{
    m_splitter->restoreState(state);
    m_commit->hide(); // the inspector always starts collapsed
    m_sidebar->setHidden(false);
}

void MainSplitView::clearHistory()
{
    if (m_backStack.empty())
        return;
    m_backStack.clear();
    if (onHistoryChanged)
        onHistoryChanged(false);
}

void MainSplitView::openTranscript(const TranscriptLink &link)
{
    const auto shown = m_chat->current();
    if (!shown || shown->first.providerType() != Agent::ProviderType::Claude)
        return;
    const auto generation = ++m_linkGeneration;
    // While an earlier lookup shows the placeholder, the real title is the one it replaced.
    const auto title = windowTitleText();
    const auto remembered = title == kLookingTitle ? m_titleBeforeLookup : title;
    m_titleBeforeLookup = remembered;
    if (link.msgId)
        setWindowTitleText(kLookingTitle);

    const auto shownKey = shown->first.key();
    const auto fromFile = shown->first.filePath();
    // A sub-agent call that recorded no agent id is told by the calls around it, which the chat has loaded.
    auto messages = m_chat->shownMessages();
    const QPointer<MainSplitView> self(this);
    startTask(blockingPool(), [self, resolve = m_services.resolve, link, fromFile, generation, shownKey, remembered,
                               messages = std::move(messages)] {
        auto target = resolve(link, fromFile, messages ? std::span(*messages) : std::span<const ChatMessage>());
        runOnMainThread([self, generation, shownKey, remembered, link, target = std::move(target)] {
            if (self)
                self->lookupFinished(generation, shownKey, remembered, link, target);
        });
    });
}

void MainSplitView::lookupFinished(qint64 generation, const SessionKey &shownKey, const QString &rememberedTitle,
                                   const TranscriptLink &link, const std::optional<TranscriptLinks::Target> &target)
{
    const auto done = qScopeGuard([this] { emit linkLookupFinished(); });
    if (generation != m_linkGeneration)
        return;
    if (windowTitleText() == kLookingTitle)
        setWindowTitleText(rememberedTitle);
    const auto shown = m_chat->current();
    if (!shown || shown->first.key() != shownKey)
        return;
    if (!target)
        showLinkFailure(link);
    else
        navigate(*target, link);
}

void MainSplitView::navigate(const TranscriptLinks::Target &target, const TranscriptLink &link)
{
    const auto shown = m_chat->current();
    if (!shown)
        return;
    const auto &[shownSession, shownProject] = *shown;
    const auto targetPath = standardized(target.filePath);
    if (targetPath == standardized(shownSession.filePath()))
        return;

    const auto &home = HomeDirectory::path();
    const auto currentTitle = window() ? windowTitleText() : shownProject.displayPath(home);
    m_backStack.push_back(Visit{shownSession, shownProject, currentTitle, m_chat->captureAnchor()});
    if (onHistoryChanged)
        onHistoryChanged(true);

    const QFileInfo file(target.filePath);
    const auto parentFolder = file.dir().dirName();
    const auto session = reachedSession(target.filePath, target.title ? shownSession.projectId() : parentFolder);
    std::optional<Agent::Project> project;
    QString title;
    if (target.title) {
        project = shownProject;
        title = shownProject.displayPath(home) + QStringLiteral(" — ") + *target.title;
    } else {
        project = makeClaudeProject(parentFolder, KnownProjectPaths::decodeFolderName(parentFolder),
                                    file.dir().path(), {}, false);
        title = project->displayPath(home);
        if (link.msgId) {
            const auto id = *link.msgId;
            m_chat->setPendingRowMatch(session.key(),
                                       [id](const ChatMessage &message) { return messageMentions(message, id); });
        }
    }

    m_followingLink = true;
    hideStats();
    selectOrShow(session, *project, parentFolder == QLatin1String("subagents"));
    setWindowTitleText(title);
    m_followingLink = false;
    giveKeysTo(Pane::Chat, KeysFrom::Anywhere);
}

void MainSplitView::openEarliestSubagent(const Agent::Session &session, const Agent::Project &project)
{
    // Looked for again now: the files may have changed since the statistics were read.
    const auto generation = ++m_linkGeneration;
    const QPointer<MainSplitView> self(this);
    startTask(blockingPool(), [self, session, project, generation] {
        std::optional<StandIn> standIn;
        if (const auto path = earliestSubagentTranscript(session)) {
            // Titled as a link to it would be.
            const auto target = TranscriptLinks::targetOf(*path);
            standIn = StandIn{reachedSession(*path, session.projectId()), target.title};
        }
        runOnMainThread([self, generation, session, project, standIn = std::move(standIn)] {
            if (self)
                self->earliestSubagentFound(generation, session, project, standIn);
        });
    });
}

void MainSplitView::earliestSubagentFound(qint64 generation, const Agent::Session &session,
                                          const Agent::Project &project, const std::optional<StandIn> &standIn)
{
    const auto done = qScopeGuard([this] { emit linkLookupFinished(); });
    // The user has moved on: another lookup, a back step, or anything else than these statistics on screen.
    const auto &shownProject = m_stats->project();
    if (generation != m_linkGeneration || !isStatsShown() || !shownProject || shownProject->path != project.path)
        return;
    if (!standIn) {
        m_stats->setNothingOpens(session);
        m_services.beep();
        return;
    }
    const auto &home = HomeDirectory::path();
    m_backStack.push_back(Visit{std::nullopt, project, windowTitleText(), {}});
    if (onHistoryChanged)
        onHistoryChanged(true);
    m_followingLink = true;
    hideStats();
    selectOrShow(standIn->session, project, true);
    setWindowTitleText(project.displayPath(home) + (standIn->title ? QStringLiteral(" — ") + *standIn->title : QString()));
    m_followingLink = false;
    giveKeysTo(Pane::Chat, KeysFrom::Anywhere);
}

void MainSplitView::goBack()
{
    if (m_backStack.empty()) {
        m_services.beep();
        return;
    }
    const auto visit = std::move(m_backStack.back());
    m_backStack.pop_back();
    ++m_linkGeneration; // a lookup still running is dropped
    if (onHistoryChanged)
        onHistoryChanged(!m_backStack.empty());
    restore(visit);
}

void MainSplitView::restore(const Visit &visit)
{
    m_followingLink = true;
    if (!visit.session) {
        // The statistics as they were: hiding them kept their figures and scroll position.
        const auto &shownProject = m_stats->project();
        if (!shownProject || shownProject->path != visit.project.path)
            m_stats->show(visit.project);
        m_sidebar->selectProjectSilently(visit.project.path);
        showStats();
    } else {
        if (visit.anchor)
            m_chat->setPendingAnchor(visit.session->key(), *visit.anchor);
        hideStats();
        selectOrShow(*visit.session, visit.project, isSubagentTranscript(visit.session->filePath()));
    }
    setWindowTitleText(visit.title);
    m_followingLink = false;
    giveKeysTo(visit.session ? Pane::Chat : Pane::Stats, KeysFrom::Anywhere);
}

void MainSplitView::showLinkFailure(const TranscriptLink &link)
{
    if (!link.msgId && link.agent) {
        m_services.showAlert(QStringLiteral("Couldn't find the agent's transcript"),
                             QStringLiteral("This session has no log for the agent ") + *link.agent
                                 + QStringLiteral(". Older Claude Code versions didn't keep one, or it was deleted."));
    } else if (!link.msgId && link.toolUseId) {
        // A call that failed or got no result names no agent: its log may well be there, only nothing ties it
        // to this call.
        m_services.showAlert(QStringLiteral("Couldn't find the agent's transcript"),
                             QStringLiteral("The call recorded no sub-agent, and none of this session's sub-agent "
                                            "logs could be matched to it."));
    } else {
        const auto peer = link.peerName ? QStringLiteral(" (") + *link.peerName + u')' : QString();
        m_services.showAlert(QStringLiteral("Couldn't find the other session"),
                             QStringLiteral("No session file on this computer logs this message") + peer
                                 + QStringLiteral(". It may have been deleted, or kept under another Claude config "
                                                  "folder."));
    }
}

bool MainSplitView::messageMentions(const ChatMessage &message, const QString &messageId)
{
    for (const auto &block : message.content().blocks()) {
        if (block.link && block.link->msgId == messageId)
            return true;
        if (block.isToolResult() && block.content && block.content->plainText().contains(messageId))
            return true;
    }
    return false;
}

} // namespace kestrune
