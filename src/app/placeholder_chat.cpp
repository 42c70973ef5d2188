/*
 * Loads a session's messages on a pool thread and shows them as one plain text, with a find field
 * above it and a label that takes the text's place for hints, loading and errors. show starts a
 * load, and the result comes back on the main thread to applyMessages, which builds the text and a
 * table of where each message begins. A position or search asked for before the load ends is kept
 * and carried out there.
 */
#include "app/placeholder_chat.h"

#include "render/chat_font_settings.h"
#include "base/main_thread.h"
#include "base/notification_center.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QThreadPool>
#include <QVBoxLayout>

namespace kestrune {
namespace {

QString roleTitle(MessageRole role)
{
    switch (role) {
    case MessageRole::User: return QStringLiteral("User");
    case MessageRole::Assistant: return QStringLiteral("Assistant");
    case MessageRole::System: return QStringLiteral("System");
    case MessageRole::Tool: return QStringLiteral("Tool");
    }
    return {};
}

} // namespace

PlaceholderChat::PlaceholderChat(QWidget *parent) : ChatPane(parent)
{
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setFont(ChatFontSettings::current().bodyFont);
    m_text->hide();
    m_empty = new QLabel(QStringLiteral("Select a session"), this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setForegroundRole(QPalette::PlaceholderText);
    m_findField = new QLineEdit(this);
    m_findField->setPlaceholderText(QStringLiteral("Find in chat"));
    m_findField->setClearButtonEnabled(true);
    m_findField->hide();
    connect(m_findField, &QLineEdit::returnPressed, this, [this] { stepFindMatch(1); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_findField);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_empty, 1);
}

// Work still queued for the main thread holds a weak reference to m_alive, which expires with the
// view, so it does not touch a view that is gone.
PlaceholderChat::~PlaceholderChat()
{
    *m_alive = false;
}

void PlaceholderChat::show(const Agent::Session &session, const Agent::Project &project)
{
    // Set before the notification goes out, so that an observer that asks for current() gets the
    // new pair.
    m_current = Shown{session, project};
    NotificationCenter::shared().post(Notifications::chatSessionShown, QVariant::fromValue<QObject *>(this));
    m_generation.bump();
    // Marks this load: a later show bumps the counter, and the older result then fails isCurrent
    // and is dropped.
    const auto generation = m_generation.value();
    m_loading = true;
    m_messages.clear();
    m_text->clear();
    m_empty->setText(QStringLiteral("Loading…"));
    m_empty->QWidget::show();
    m_text->hide();
    const std::weak_ptr<bool> alive = m_alive;
    // The pool thread works on its own copies of the session and project and leaves the view
    // alone. Messages the session already holds are taken without a load.
    QThreadPool::globalInstance()->start([this, alive, generation, session, project] {
        auto result = session.messages() ? Agent::MessagesResult(*session.messages()) : project.loadMessages(session);
        std::vector<ChatMessage> messages;
        QString error;
        if (result)
            messages = std::move(*result);
        else
            error = result.error().message;
        runOnMainThread([this, alive, generation, messages = std::move(messages), error]() mutable {
            if (alive.lock() && m_generation.isCurrent(generation))
                applyMessages(std::move(messages), error);
        });
    });
}

void PlaceholderChat::applyMessages(std::vector<ChatMessage> messages, QString error)
{
    m_loading = false;
    m_messages = std::move(messages);
    m_rowBlocks.clear();
    // With nothing to show, the label stays in place and sessionLoaded is still emitted.
    if (!error.isEmpty() || m_messages.empty()) {
        m_empty->setText(error.isEmpty() ? QStringLiteral("No messages") : error);
        emit sessionLoaded();
        return;
    }
    QString text;
    int block = 0;
    for (const auto &message : m_messages) {
        m_rowBlocks.push_back(block);
        const auto body = message.text().trimmed();
        text += roleTitle(message.role) + QStringLiteral(":\n") + body + QStringLiteral("\n\n");
        // Counts the title line, the first body line and the blank line, plus one for each line
        // break in the body: after a two-line body that starts the text, the next message begins
        // at block 4.
        block += 3 + int(body.count(u'\n'));
    }
    m_text->setPlainText(text);
    m_empty->hide();
    m_text->QWidget::show();
    const auto key = m_current->first.key();
    // One request at most is carried out: the saved position first, then the row match, then the
    // query; without a request the view goes to the end.
    if (m_pendingAnchor && m_pendingAnchor->first == key) {
        scrollToRow(m_pendingAnchor->second.row);
    } else if (m_pendingMatch && m_pendingMatch->first == key) {
        for (std::size_t row = 0; row < m_messages.size(); ++row) {
            if (m_pendingMatch->second(m_messages[row])) {
                scrollToRow(int(row));
                break;
            }
        }
    } else if (!m_query.isEmpty()) {
        m_text->find(m_query);
    } else {
        jumpToEnd();
    }
    m_pendingAnchor.reset();
    m_pendingMatch.reset();
    m_query.clear();
    emit sessionLoaded();
}

void PlaceholderChat::scrollToRow(int row)
{
    if (row < 0 || std::size_t(row) >= m_rowBlocks.size())
        return;
    m_text->verticalScrollBar()->setValue(m_rowBlocks[std::size_t(row)]);
}

QString PlaceholderChat::exportMarkdown() const
{
    if (!m_current || m_messages.empty())
        return {};
    QString markdown;
    for (const auto &message : m_messages)
        markdown += QStringLiteral("## ") + roleTitle(message.role) + QStringLiteral("\n\n") + message.text().trimmed()
            + QStringLiteral("\n\n");
    return markdown;
}

std::optional<ChatPane::RowAnchor> PlaceholderChat::captureAnchor() const
{
    if (m_rowBlocks.empty())
        return std::nullopt;
    const int top = m_text->verticalScrollBar()->value();
    // Finds the last message that begins at or before the top value. With messages at 0, 3 and 7
    // and a value of 4, upper_bound stops at index 2 and the row is 1. The first entry is 0, so
    // the row is never negative.
    const auto it = std::upper_bound(m_rowBlocks.begin(), m_rowBlocks.end(), top);
    return RowAnchor{int(it - m_rowBlocks.begin()) - 1, 0};
}

void PlaceholderChat::setPendingAnchor(const SessionKey &key, RowAnchor anchor)
{
    m_pendingAnchor = {key, anchor};
}

void PlaceholderChat::setPendingRowMatch(const SessionKey &key, MessageTest test)
{
    m_pendingMatch = {key, std::move(test)};
}

void PlaceholderChat::reveal(const QString &query, const std::optional<QString> &, const Agent::Session &session)
{
    // The search runs at once only if this session is shown and loaded; otherwise applyMessages
    // gets the query.
    if (m_current && m_current->first.key() == session.key() && !m_loading)
        m_text->find(query);
    else
        m_query = query;
}

void PlaceholderChat::typographyDidChange()
{
    m_text->setFont(ChatFontSettings::current().bodyFont);
}

void PlaceholderChat::showFindBar()
{
    m_findField->QWidget::show();
    m_findField->setFocus();
    m_findField->selectAll();
}

bool PlaceholderChat::isFindBarVisible() const
{
    return m_findField->isVisible();
}

void PlaceholderChat::stepFindMatch(int step)
{
    const auto query = m_findField->text();
    if (query.isEmpty())
        return;
    const auto flags = step < 0 ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    // After a miss the search starts once more from the other end, which makes it wrap round. If
    // that misses too, the step ends there.
    if (!m_text->find(query, flags)) {
        m_text->moveCursor(step < 0 ? QTextCursor::End : QTextCursor::Start);
        m_text->find(query, flags);
    }
}

void PlaceholderChat::jumpToStart()
{
    m_text->verticalScrollBar()->setValue(0);
}

void PlaceholderChat::jumpToEnd()
{
    m_text->verticalScrollBar()->setValue(m_text->verticalScrollBar()->maximum());
}

} // namespace kestrune
