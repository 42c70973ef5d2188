#pragma once

#include "model/agent.h"
#include "model/chat_message.h"
#include "model/session_key.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrune {

// The chat pane: one session's transcript. The main split view and window talk to the chat only through
// this, so the chat view can be replaced without touching them. Thread: main only.
class ChatPane : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // A scroll position: a row and the fraction of that row above the visible top.
    struct RowAnchor {
        int row = 0;
        double fraction = 0;
        bool operator==(const RowAnchor &) const = default;
    };
    using Shown = std::pair<Agent::Session, Agent::Project>;
    using MessageTest = std::function<bool(const ChatMessage &)>;

    // Shows the session, posting "kestrune.chatSessionShown" before its rows load.
    virtual void show(const Agent::Session &session, const Agent::Project &project) = 0;
    // The pair on screen; none before the first show.
    [[nodiscard]] virtual std::optional<Shown> current() const = 0;
    // The messages of the shown session once loaded, shared so that work off the main thread can read them;
    // none before the load and after a failed one.
    [[nodiscard]] virtual std::shared_ptr<const std::vector<ChatMessage>> shownMessages() const { return nullptr; }
    // The chat as Markdown; empty when nothing is shown.
    [[nodiscard]] virtual QString exportMarkdown() const = 0;

    [[nodiscard]] virtual std::optional<RowAnchor> captureAnchor() const = 0;
    // Applied after the next load of that session.
    virtual void setPendingAnchor(const SessionKey &key, RowAnchor anchor) = 0;
    // After the next load of that session, scrolls to the first message that passes the test.
    virtual void setPendingRowMatch(const SessionKey &key, MessageTest test) = 0;
    // Shows a search hit's query in the chat, now or after the session's load.
    virtual void reveal(const QString &query, const std::optional<QString> &line, const Agent::Session &session) = 0;

    virtual void typographyDidChange() = 0;
    virtual void showFindBar() = 0;
    [[nodiscard]] virtual bool isFindBarVisible() const = 0;
    virtual void stepFindMatch(int step) = 0;
    virtual void jumpToStart() = 0;
    virtual void jumpToEnd() = 0;

signals:
    // The shown session's rows are on screen, or its load failed.
    void sessionLoaded();
};

} // namespace kestrune
