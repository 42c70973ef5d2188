/*
 * Two stacked labels sit on a translucent rounded background that the tile paints itself. The
 * setters only pass text to the labels, which are the tile's children and are deleted with it.
 */
#include "app/stat_tile.h"

#include "app/elided_label.h"
#include "app/stats_style.h"
#include "app/theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace kestrune {

StatTile::StatTile(QWidget *parent)
    : QWidget(parent), m_number(new ElidedLabel(QStringLiteral("–"), Qt::ElideRight, this)),
      m_caption(new ElidedLabel(QStringLiteral(" "), Qt::ElideRight, this))
{
    m_number->setFont(StatsStyle::font(20, QFont::DemiBold));
    m_caption->setFont(StatsStyle::font(11));
    m_caption->setColorRole(ColorRole::SecondaryLabel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 8, 10);
    layout->setSpacing(2);
    layout->addWidget(m_number);
    layout->addWidget(m_caption);
    // Ignored drops the width hint, so a long figure cannot widen the row; the height stays at
    // what the layout asks for.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void StatTile::setNumber(const QString &number)
{
    m_number->setText(number);
}

void StatTile::setCaption(const QString &caption)
{
    m_caption->setText(caption);
}

void StatTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Looked up at every paint, so the tint follows the current palette.
    QColor fill = Theme::color(ColorRole::Label, palette());
    fill.setAlphaF(0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

} // namespace kestrune
