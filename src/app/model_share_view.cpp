/*
 * Turns response counts per model into segments, labels and positions, then measures or paints
 * them. Both heightForWidth and paintEvent get the legend from legendFor with the same font, so
 * the height asked of the layout fits the lines that are painted. Nothing is cached: the legend is
 * worked out again from m_models and the width at hand.
 */
#include "app/model_share_view.h"

#include "app/stats_style.h"
#include "app/theme.h"
#include "stats/chart_geometry.h"

#include <QPainter>

#include <cmath>

namespace kestrune {

namespace {

using namespace ChartGeometry;

const QFont &shareFont()
{
    return StatsStyle::font(11);
}

struct Legend {
    std::vector<ModelShare::Segment> segments;
    std::vector<QString> labels;
    std::vector<QPointF> positions;
    qint64 total = 0;
};

// Needs two passes, as a label shows its segment's share of the total, which must be complete
// first. labels and positions run parallel to segments, entry for entry.
Legend legendFor(const QHash<QString, qint64> &models, double width)
{
    Legend legend;
    legend.segments = ModelShare::segments(models);
    for (const auto &segment : legend.segments)
        legend.total += segment.count;
    const QFontMetricsF metrics(shareFont());
    std::vector<double> widths;
    for (const auto &segment : legend.segments) {
        legend.labels.push_back(segment.name + u' ' + QString::number(ModelShare::sharePercent(segment.count, legend.total))
                                + u'%');
        widths.push_back(metrics.horizontalAdvance(legend.labels.back()));
    }
    legend.positions = ModelShare::legend(widths, metrics.height(), width);
    return legend;
}

} // namespace

ModelShareView::ModelShareView(QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ModelShareView::setModels(QHash<QString, qint64> models)
{
    m_models = std::move(models);
    updateGeometry();
}

QSize ModelShareView::sizeHint() const
{
    // A view without a width is measured as if it were 600 wide.
    return QSize(600, heightForWidth(width() > 0 ? width() : 600));
}

QSize ModelShareView::minimumSizeHint() const
{
    return QSize(0, int(ModelShare::kHeight));
}

int ModelShareView::heightForWidth(int width) const
{
    // The legend may wrap: the view grows by a line for each, never below its usual height.
    const Legend legend = legendFor(m_models, width);
    if (legend.total < 1 || legend.positions.empty())
        return int(ModelShare::kHeight);
    // The last entry's bottom counts as the legend's. With y 40 and a text height of 13.5 it is
    // 53.5, rounded up to 54 so that no part is cut; kHeight wins if it is greater.
    const double bottom = legend.positions.back().y() + QFontMetricsF(shareFont()).height();
    return std::max(int(ModelShare::kHeight), int(std::ceil(bottom)));
}

void ModelShareView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(shareFont());
    const QPalette &colors = palette();
    const QColor secondary = Theme::color(ColorRole::SecondaryLabel, colors);
    const QFontMetricsF metrics(shareFont());
    const Legend legend = legendFor(m_models, width());
    if (legend.total < 1) {
        painter.setPen(secondary);
        painter.drawText(QPointF(0, metrics.ascent()), kEmptyText);
        return;
    }
    const auto colourOf = [&](const ModelShare::Segment &segment) {
        // A negative colour stands for no chart colour of its own.
        return segment.colour < 0 ? StatsStyle::other(colors) : StatsStyle::chart(segment.colour, colors);
    };
    const auto bar = ModelShare::bar(legend.segments, width());
    painter.setPen(Qt::NoPen);
    for (size_t i = 0; i < bar.size(); ++i) {
        painter.setBrush(colourOf(legend.segments[i]));
        painter.drawRoundedRect(QRectF(bar[i].first, 0, bar[i].second, 12), 3, 3);
    }
    for (size_t i = 0; i < legend.segments.size(); ++i) {
        const QPointF at = legend.positions[i];
        painter.setPen(Qt::NoPen);
        painter.setBrush(colourOf(legend.segments[i]));
        // The swatch is 8 wide and the text starts 12 from the entry's left, which leaves 4
        // between them. y is the line's top, so the baseline lies an ascent lower.
        painter.drawRoundedRect(QRectF(at.x(), at.y() + 3, 8, 8), 2, 2);
        painter.setPen(secondary);
        painter.drawText(QPointF(at.x() + 12, at.y() + metrics.ascent()), legend.labels[i]);
    }
}

} // namespace kestrune
