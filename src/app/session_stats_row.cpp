/*
 * Draws and drives one row of a cost list: two stacked labels that share the free width, and a
 * cost label that keeps its own. The row starts out clickable; placeholder() and setUnavailable()
 * take that back, and takesClicks() is the test the hover, mouse and key handlers consult. Hover
 * and focus changes ask for a repaint, and paintEvent() picks the tint from the flags as they then
 * stand. Clicks and key presses end in onClick, which may be left empty.
 */
#include "app/session_stats_row.h"

#include "app/elided_label.h"
#include "app/stats_style.h"
#include "app/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrune {

SessionStatsRow::SessionStatsRow(const QString &title, const QString &detail, const QString &cost, QWidget *parent)
    : QWidget(parent), m_title(new ElidedLabel(title, Qt::ElideRight, this)),
      m_detail(new ElidedLabel(detail, Qt::ElideRight, this)), m_cost(new ElidedLabel(cost, Qt::ElideNone, this))
{
    m_title->setFont(StatsStyle::font(13));
    m_detail->setFont(StatsStyle::font(11));
    m_detail->setColorRole(ColorRole::SecondaryLabel);
    m_cost->setFont(StatsStyle::font(13, QFont::Medium));
    // The fixed policy here and the stretch of 1 on the texts make a narrow row shorten the title
    // and detail and leave the cost whole.
    m_cost->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(12);
    layout->addLayout(texts, 1);
    layout->addWidget(m_cost, 0, Qt::AlignVCenter);

    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(title + QStringLiteral(", ") + cost);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

SessionStatsRow *SessionStatsRow::placeholder(QWidget *parent)
{
    auto *row = new SessionStatsRow(QStringLiteral(" "), QStringLiteral(" "), QStringLiteral(" "), parent);
    row->m_placeholder = true;
    row->unsetCursor();
    row->setFocusPolicy(Qt::NoFocus);
    row->setAccessibleName(QString());
    return row;
}

void SessionStatsRow::setUnavailable(const QString &reason)
{
    m_unavailable = true;
    onClick = nullptr;
    unsetCursor();
    // NoFocus only keeps the row from gaining focus; clearFocus() gives up the focus it may hold
    // already.
    setFocusPolicy(Qt::NoFocus);
    clearFocus();
    setToolTip(reason);
    setAccessibleDescription(reason);
    update();
}

void SessionStatsRow::paintEvent(QPaintEvent *)
{
    QColor fill;
    if (m_placeholder) {
        fill = Theme::color(ColorRole::Label, palette());
        fill.setAlphaF(0.06f);
    } else if (!m_unavailable && (m_hovering || hasFocus())) {
        fill = Theme::color(ColorRole::SelectedContent, palette());
        fill.setAlphaF(0.12f);
    } else {
        return; // no background at all, not a transparent tint
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

void SessionStatsRow::setHovering(bool hovering)
{
    // Recorded for a placeholder or unavailable row too, so isHovering() stays true to the
    // pointer; only the repaint is skipped.
    m_hovering = hovering;
    if (takesClicks())
        update();
}

void SessionStatsRow::enterEvent(QEnterEvent *)
{
    setHovering(true);
}

void SessionStatsRow::leaveEvent(QEvent *)
{
    setHovering(false);
}

void SessionStatsRow::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void SessionStatsRow::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void SessionStatsRow::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // dragging off the row before letting go cancels the click.
    if (!takesClicks() || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (onClick)
        onClick();
}

void SessionStatsRow::keyPressEvent(QKeyEvent *event)
{
    // The keyboard's press: Return, Enter or Space on a focused row.
    if (takesClicks() && onClick
        && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        onClick();
        return;
    }
    // Other keys go to the base class, which ignores them so that they reach the parent.
    QWidget::keyPressEvent(event);
}

} // namespace kestrune
