#pragma once

#include "app/chat_pane.h"
#include "app/message_text_view.h"
#include "links/transcript_link_resolution.h"
#include "model/agent.h"
#include "model/chat_message.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <span>
#include <vector>

class QSplitter;

namespace kestrune {

class CommitInspector;
class ProjectStatsView;
class SidebarPane;

// The main window's content: the sidebar, the chat and the commit inspector side by side, the project
// statistics laid over the chat. It turns sidebar choices into what the chat shows and sets the window
// title, opens commits, follows transcript links from one Claude Code transcript to another, and keeps a
// Back history of those link jumps only (and of the jump from the statistics to the earliest sub-agent
// transcript of a session whose own transcript is gone). What the user opens takes the keys, the sidebar's choices
// aside. Link clicks in the messages below it reach it as their MessageLinkHandler. Thread: main only.
class MainSplitView final : public QWidget, public MessageLinkHandler {
    Q_OBJECT
public:
    static inline const QString kLookingTitle = QStringLiteral("Looking for the transcript…");

    // A global-search hit to show in the chat: the query and the line it matched.
    struct Reveal {
        QString query;
        std::optional<QString> line;
    };

    // What the view asks of the world; tests replace them.
    struct Services {
        // Runs off the main thread.
        std::function<std::optional<TranscriptLinks::Target>(const TranscriptLink &, const QString &fromFile,
                                                             std::span<const ChatMessage> fromMessages)>
            resolve = [](const TranscriptLink &link, const QString &fromFile,
                         std::span<const ChatMessage> fromMessages) {
                return TranscriptLinks::resolve(link, fromFile, {}, fromMessages);
            };
        std::function<void()> beep;
        // A failed link lookup: message and informative text.
        std::function<void(const QString &message, const QString &informative)> showAlert;
    };

    // Takes the two panes as children.
    MainSplitView(SidebarPane *sidebar, ChatPane *chat, Services services, QWidget *parent = nullptr);
    MainSplitView(SidebarPane *sidebar, ChatPane *chat, QWidget *parent = nullptr);
    ~MainSplitView() override;

    [[nodiscard]] SidebarPane &sidebar() const { return *m_sidebar; }
    [[nodiscard]] ChatPane &chat() const { return *m_chat; }
    [[nodiscard]] ProjectStatsView &stats() const { return *m_stats; }
    [[nodiscard]] CommitInspector &commitInspector() const { return *m_commit; }
    [[nodiscard]] QSplitter &splitter() const { return *m_splitter; }

    // Told whether there is a step to go back to.
    std::function<void(bool)> onHistoryChanged;
    // Told whenever the sidebar pane collapses or expands.
    std::function<void(bool collapsed)> onSidebarCollapsedChanged;

    // Shows a session chosen outside the sidebar (live sessions, search hits, statistics) and gives the chat the
    // keys, unless the user is typing in a field; clears the history. The sidebar selects the session's row when
    // one shows it; otherwise its selection stays as it was.
    void show(const Agent::Session &session, const Agent::Project &project, const std::optional<Reveal> &reveal = {});
    void openCommit(const QString &sha, const QString &repository);
    // Follows a transcript link from the Claude Code session on screen; anything else is ignored.
    void openTranscript(const TranscriptLink &link);
    // From the statistics on screen, shows the earliest sub-agent transcript of a session whose own transcript
    // is gone, as a link to it would; Back returns to the statistics. When none opens any more, the session's
    // row says so instead.
    void openEarliestSubagent(const Agent::Session &session, const Agent::Project &project);
    // A clicked link: both are taken, whatever comes of them.
    bool openCommit(const CommitLink &commit) override;
    bool openTranscript(const TranscriptLinkRequest &request) override;
    // One step back in the link history; a beep when there is none.
    void goBack();
    [[nodiscard]] bool canGoBack() const { return !m_backStack.empty(); }
    [[nodiscard]] std::size_t historySize() const { return m_backStack.size(); }
    [[nodiscard]] qint64 linkGeneration() const { return m_linkGeneration; }

    void toggleSidebar();
    [[nodiscard]] bool isSidebarCollapsed() const;
    [[nodiscard]] bool isCommitInspectorCollapsed() const;
    [[nodiscard]] bool isStatsShown() const;

    // The split positions as saved in the user defaults, and back.
    [[nodiscard]] QByteArray saveSplitState() const;
    void restoreSplitState(const QByteArray &state);

    // Whether a message mentions a message id: a link to it, or a tool result whose text holds it.
    [[nodiscard]] static bool messageMentions(const ChatMessage &message, const QString &messageId);

signals:
    // A link lookup's result was handled (applied or dropped).
    void linkLookupFinished();

private:
    struct Visit {
        std::optional<Agent::Session> session; // none: the project's statistics
        Agent::Project project;
        QString title;
        std::optional<ChatPane::RowAnchor> anchor;
    };

    void sessionSelected(const Agent::Session &session, const Agent::Project &project);
    void projectSelected(const Agent::Project &project);
    // What a sidebar row stands for, unless it is on screen already: a row that was selected already reports no
    // selection, and showing what is on screen again would reload it and empty the history.
    void showUnlessOnScreen(const Agent::Session &session, const Agent::Project &project);
    void showStatsUnlessOnScreen(const Agent::Project &project);
    void showInChat(const Agent::Session &session, const Agent::Project &project);
    void selectOrShow(const Agent::Session &session, const Agent::Project &project, bool subagent);
    void lookupFinished(qint64 generation, const SessionKey &shownKey, const QString &rememberedTitle,
                        const TranscriptLink &link, const std::optional<TranscriptLinks::Target> &target);
    void navigate(const TranscriptLinks::Target &target, const TranscriptLink &link);
    // What shows for a session whose own transcript is gone: its earliest sub-agent transcript, and the title
    // a link to that would show.
    struct StandIn {
        Agent::Session session;
        std::optional<QString> title;
    };
    void earliestSubagentFound(qint64 generation, const Agent::Session &session, const Agent::Project &project,
                               const std::optional<StandIn> &standIn);
    void showStats();
    void restore(const Visit &visit);
    void clearHistory();
    void showLinkFailure(const TranscriptLink &link);
    void hideStats();
    // The two panes of the chat's cell: the chat, and the statistics laid over it.
    enum class Pane { Chat, Stats };
    // Which keys the pane on screen takes: those of the pane it covers or hides, or any, as what the user opened
    // from elsewhere than the sidebar (whose arrows keep them), unless a field of the window has them.
    enum class KeysFrom { PaneLeaving, Anywhere };
    void giveKeysTo(Pane pane, KeysFrom from);
    // The widget that takes the keys for the pane.
    [[nodiscard]] QWidget &keysOf(Pane pane) const;
    // The keys of the pane in front, which the user reads: they take those of a pane that closes beside it.
    [[nodiscard]] QWidget &keysOfFrontPane() const;
    [[nodiscard]] QString windowTitleText() const;
    void setWindowTitleText(const QString &title);

    Services m_services;
    SidebarPane *m_sidebar;
    ChatPane *m_chat;
    ProjectStatsView *m_stats = nullptr;
    CommitInspector *m_commit = nullptr;
    QSplitter *m_splitter = nullptr;
    std::vector<Visit> m_backStack;
    bool m_followingLink = false;
    qint64 m_linkGeneration = 0;
    // The title a running lookup replaced with kLookingTitle, so a second lookup never takes the
    // placeholder for the real title.
    QString m_titleBeforeLookup;
    int m_sidebarWidthBeforeCollapse = 260;
    int m_inspectorWidthBeforeCollapse = 0; // none yet: its minimum
    quint64 m_typographyObserver = 0;
};

} // namespace kestrune
