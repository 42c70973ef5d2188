#pragma once

#include "app/chat_pane.h"
#include "model/atomic_counter.h"

#include <QPlainTextEdit>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;

namespace kestrune {

// A plain-text transcript standing in for the chat view until the real one takes its place: loads the
// session's messages off the main thread (stale loads dropped by generation), shows each as its role and
// text, and keeps the pane's contract (current pair, anchors, export). Thread: main only.
class PlaceholderChat final : public ChatPane {
    Q_OBJECT
public:
    explicit PlaceholderChat(QWidget *parent = nullptr);
    ~PlaceholderChat() override;

    void show(const Agent::Session &session, const Agent::Project &project) override;
    [[nodiscard]] std::optional<Shown> current() const override { return m_current; }
    [[nodiscard]] QString exportMarkdown() const override;
    [[nodiscard]] std::optional<RowAnchor> captureAnchor() const override;
    void setPendingAnchor(const SessionKey &key, RowAnchor anchor) override;
    void setPendingRowMatch(const SessionKey &key, MessageTest test) override;
    void reveal(const QString &query, const std::optional<QString> &line, const Agent::Session &session) override;
    void typographyDidChange() override;
    void showFindBar() override;
    [[nodiscard]] bool isFindBarVisible() const override;
    void stepFindMatch(int step) override;
    void jumpToStart() override;
    void jumpToEnd() override;

    [[nodiscard]] const std::vector<ChatMessage> &messages() const { return m_messages; }
    [[nodiscard]] bool isLoading() const { return m_loading; }

private:
    void applyMessages(std::vector<ChatMessage> messages, QString error);
    void scrollToRow(int row);

    std::optional<Shown> m_current;
    std::vector<ChatMessage> m_messages;
    std::vector<int> m_rowBlocks; // first text block of each message
    AtomicCounter m_generation;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_loading = false;
    std::optional<std::pair<SessionKey, RowAnchor>> m_pendingAnchor;
    std::optional<std::pair<SessionKey, MessageTest>> m_pendingMatch;
    QString m_query;

    QLabel *m_empty = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QLineEdit *m_findField = nullptr;
};

} // namespace kestrune
