#pragma once

#include "chat/row_heights.h"
#include "model/chat_message.h"
#include "render/rendered_message.h"
#include "render/text_color.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QToolButton;

namespace kestrune {

class MessageRenderCache;
class MessageTextView;
class ToolHeaderButton;

// A plain view that fills itself with one of the program's colours, with rounded corners; nothing when it
// has no colour. Bubbles and the chat pane's background. Thread: main only.
class LayerColorView final : public QWidget {
public:
    using QWidget::QWidget;
    void setFill(std::optional<ColorRole> role, qreal cornerRadius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<ColorRole> m_fill;
    qreal m_cornerRadius = 0;
};

// One row of the chat: user messages right-aligned in a tinted bubble, assistant messages flush left without
// one, tool runs in a grey bubble with an expand-all button, and notification, thinking and notice rows as a
// foldable header over a bubble shown only while expanded; a meta line (time, model, cost, tokens) under the
// bubble, and "Show more" under long user messages. Keeps no folding state of its own: it reports clicks
// through its callbacks and the chat view configures it again. Laid out by the same numbers as
// ChatRowLayout, so its height is the row height the chat list was told. Reused for other rows by the list.
// Thread: main only.
class ChatBubbleCell final : public QWidget {
public:
    using Kind = ChatRowLayout::Kind;

    // cache: whose open tool calls the row shows.
    explicit ChatBubbleCell(std::shared_ptr<const MessageRenderCache> cache, QWidget *parent = nullptr);
    ~ChatBubbleCell() override;

    // Shows a row: without a rendering (a text still being laid out) no bubble; width is the list's width (0:
    // the cell's own).
    void configure(const ChatMessage &message, std::shared_ptr<RenderedMessage> rendered, bool expanded, qreal width);
    // Lays the row out again for availableWidth, measuring the text only when its rendering has no height
    // for the text width.
    void relayout();
    void setAvailableWidth(qreal width) { m_availableWidth = width; }
    [[nodiscard]] qreal availableWidth() const { return m_availableWidth; }

    // The id of the message the cell shows (last configured with).
    [[nodiscard]] const QString &messageId() const { return m_messageId; }
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    [[nodiscard]] MessageTextView &messageView() const { return *m_messageView; }
    [[nodiscard]] const std::shared_ptr<RenderedMessage> &rendered() const { return m_rendered; }
    // Where the bubble, the text and the meta line sit, in the cell's coordinates.
    [[nodiscard]] QRect bubbleGeometry() const;
    [[nodiscard]] QRect messageGeometry() const;
    [[nodiscard]] QRect metaGeometry() const;
    // The bottom of the lowest visible part: the height the row needs, without the list's spacing.
    [[nodiscard]] int contentBottom() const;
    [[nodiscard]] QAbstractButton &showMoreButton() const;
    [[nodiscard]] QToolButton &expandAllButton() const;
    [[nodiscard]] ToolHeaderButton &toolHeader() const { return *m_toolHeader; }
    [[nodiscard]] QString metaText() const;
    [[nodiscard]] QString tokensText() const;

    // "time · model · $cost" of a user or assistant row; the model only for assistants, not when it starts
    // with "<"; the cost only above 0.
    [[nodiscard]] static QString metaText(const ChatMessage &message);
    // The text height of a rendering that view shows, at textWidth: from its caches, else measured and
    // stored there (a collapsed message only up to the fold probe's limit).
    static qreal measureText(MessageTextView &view, RenderedMessage &rendered, qreal textWidth, bool collapsed);
    // "time · duration" of a tool run.
    [[nodiscard]] static QString toolRunMetaText(const ChatMessage &message);

    // "Show more" / "Show less", or a click on a foldable header.
    std::function<void()> onToggleExpand;
    // A click on one tool call or result inside the text, with its fold key.
    std::function<void(const QString &key)> onToggleCall;
    std::function<void()> onToggleAllCalls;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void applyStyle(const ChatMessage &message);
    [[nodiscard]] qreal collapsedHeight(qreal textWidth);
    [[nodiscard]] bool forwardsMouseToText() const;
    [[nodiscard]] bool onText(QPointF point) const;
    void forwardMouse(QMouseEvent *event);

    std::shared_ptr<const MessageRenderCache> m_cache;
    LayerColorView *m_bubble;
    MessageTextView *m_messageView;
    QLabel *m_metaLabel;
    QLabel *m_tokensLabel;
    QAbstractButton *m_showMore;
    QToolButton *m_expandAll;
    ToolHeaderButton *m_toolHeader;

    QString m_messageId;
    Kind m_kind = Kind::Assistant;
    bool m_expanded = false;
    qreal m_imageRow = 0;
    std::shared_ptr<RenderedMessage> m_rendered;
    qreal m_availableWidth = 0;
    qreal m_runBottom = 7;
    qreal m_topInset = 0;
    qreal m_sideInset = 0;
    bool m_forwardingPress = false;
};

} // namespace kestrune
