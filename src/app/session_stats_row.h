#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace kestrune {

class ElidedLabel;

// One clickable row of "Sessions by cost": the session's title and details on the left, its cost on the
// right (never cut), tinted under the pointer. A placeholder row stands in while the statistics load: grey,
// without hover, hand cursor or click. A row that nothing opens from looks like the others but takes no
// hover, hand cursor, focus or click either; its tool tip says why. Thread: main only.
class SessionStatsRow final : public QWidget {
    Q_OBJECT
public:
    SessionStatsRow(const QString &title, const QString &detail, const QString &cost, QWidget *parent = nullptr);
    // A grey row of the same height, without text.
    [[nodiscard]] static SessionStatsRow *placeholder(QWidget *parent = nullptr);

    std::function<void()> onClick;

    // Makes this a row that nothing opens from, for the reason given.
    void setUnavailable(const QString &reason);

    [[nodiscard]] bool isPlaceholder() const { return m_placeholder; }
    [[nodiscard]] bool isUnavailable() const { return m_unavailable; }
    [[nodiscard]] bool isHovering() const { return m_hovering; }
    [[nodiscard]] ElidedLabel &title() const { return *m_title; }
    [[nodiscard]] ElidedLabel &detail() const { return *m_detail; }
    [[nodiscard]] ElidedLabel &cost() const { return *m_cost; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void setHovering(bool hovering);
    [[nodiscard]] bool takesClicks() const { return !m_placeholder && !m_unavailable; }

    ElidedLabel *m_title;
    ElidedLabel *m_detail;
    ElidedLabel *m_cost;
    bool m_placeholder = false;
    bool m_unavailable = false;
    bool m_hovering = false;
};

} // namespace kestrune
