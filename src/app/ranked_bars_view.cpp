/*
 * Paints a ranked list as lines of name, bar and count, with a closing line for the items that do
 * not fit. setItems() stores the list and asks for a new layout and repaint; sizeHint(), event()
 * and paintEvent() then work from m_items and m_maxRows. Items must arrive with the largest count
 * first, because the first one sets the scale for the bars.
 */
#include "app/ranked_bars_view.h"

#include "app/stats_style.h"
#include "app/theme.h"
#include "stats/chart_geometry.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace kestrune {

namespace {

using namespace ChartGeometry;

// QPainter places text by its baseline, so the font's ascent is added to the top. It measures with
// the painter's current font, which callers must set beforehand.
void drawText(QPainter &painter, QPointF topLeft, const QString &text, const QColor &color)
{
    painter.setPen(color);
    painter.drawText(QPointF(topLeft.x(), topLeft.y() + QFontMetricsF(painter.font()).ascent()), text);
}

} // namespace

RankedBarsView::RankedBarsView(QWidget *parent) : QWidget(parent)
{
    // The height follows sizeHint() exactly, while the width takes what the layout offers.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RankedBarsView::setItems(std::vector<Item> items)
{
    // An unchanged list costs neither a layout pass nor a repaint, which matters as the items may
    // be set again on each step of a load.
    if (items == m_items)
        return;
    m_items = std::move(items);
    // The preferred height depends on the number of items, so the layout has to ask for it again.
    updateGeometry();
    update();
}

QSize RankedBarsView::sizeHint() const
{
    return QSize(300, int(RankedBars::intrinsicHeight(m_items, m_maxRows)));
}

bool RankedBarsView::event(QEvent *event)
{
    // The tool tip of a line is its item's detail, over the line's whole width.
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        // Lines have equal height, so the division gives the index: a pointer one and a half lines
        // down yields 1. The overflow line has index shown, fails the check below and gets no tool
        // tip.
        const auto line = qsizetype(help->pos().y() / RankedBars::kLineHeight);
        const qsizetype shown = std::min<qsizetype>(qsizetype(m_items.size()), m_maxRows);
        if (line >= 0 && line < shown && m_items[size_t(line)].detail)
            QToolTip::showText(help->globalPos(), *m_items[size_t(line)].detail, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void RankedBarsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &colors = palette();
    const QColor secondary = Theme::color(ColorRole::SecondaryLabel, colors);
    const QFont &nameFont = StatsStyle::font(12);
    const QFont &countFont = StatsStyle::font(11);
    const double w = width();
    const qsizetype shown = std::min<qsizetype>(qsizetype(m_items.size()), m_maxRows);
    painter.setFont(nameFont);
    // Testing shown first keeps front() from being called on an empty list. A leading count of 0
    // also means the empty text, as no bar would have a scale.
    if (shown == 0 || m_items.front().count <= 0) {
        drawText(painter, QPointF(0, 2), m_emptyText, secondary);
        return;
    }
    const double nameColumn = RankedBars::nameColumn(w);
    const qint64 largest = m_items.front().count;
    const QFontMetricsF nameMetrics(nameFont);
    const QFontMetricsF countMetrics(countFont);
    for (qsizetype i = 0; i < shown; ++i) {
        const Item &item = m_items[size_t(i)];
        const double y = RankedBars::kLineHeight * double(i);
        painter.setFont(nameFont);
        // Eliding 8 short of the column leaves a gap between a long name and its bar.
        drawText(painter, QPointF(0, y + 2), nameMetrics.elidedText(item.name, Qt::ElideRight, nameColumn - 8),
                 Theme::color(ColorRole::Label, colors));
        // drawText() has set a pen, which would otherwise outline the bar.
        painter.setPen(Qt::NoPen);
        painter.setBrush(StatsStyle::chart(0, colors));
        painter.drawRoundedRect(QRectF(nameColumn, y + 6, RankedBars::barLength(item.count, largest, w), 8), 2, 2);
        painter.setFont(countFont);
        const QString count = QString::number(item.count);
        // Counts end at the right edge: in a width of 300, a count 20 wide starts at 280.
        drawText(painter, QPointF(w - countMetrics.horizontalAdvance(count), y + (RankedBars::kLineHeight - countMetrics.height()) * 0.5),
                 count, secondary);
    }
    const QString overflow = RankedBars::overflowText(m_items, m_maxRows);
    if (!overflow.isEmpty()) {
        painter.setFont(nameFont);
        drawText(painter, QPointF(0, RankedBars::kLineHeight * double(shown) + 2), overflow, secondary);
    }
}

} // namespace kestrune
