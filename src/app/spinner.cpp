#include "app/spinner.h"

#include "app/theme.h"

#include <QPainter>

#include <cmath>

namespace kestrune {

namespace {

constexpr int kStepMs = 80;

} // namespace

void paintSpinner(QPainter &painter, const QRectF &rect, int step, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center());
    const qreal outer = rect.width() / 2;
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap);
    for (int spoke = 0; spoke < 12; ++spoke) {
        const int age = (step - spoke + 12) % 12;
        QColor shade = color;
        shade.setAlphaF(float(color.alphaF() * (1.0 - age / 13.0)));
        pen.setColor(shade);
        painter.setPen(pen);
        const qreal angle = spoke * M_PI / 6;
        painter.drawLine(QPointF(std::sin(angle) * outer * 0.45, -std::cos(angle) * outer * 0.45),
                         QPointF(std::sin(angle) * outer, -std::cos(angle) * outer));
    }
    painter.restore();
}

SpinnerView::SpinnerView(int size, QWidget *parent) : QWidget(parent)
{
    setFixedSize(size, size);
    m_timer.setInterval(kStepMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

void SpinnerView::start()
{
    m_timer.start();
    QWidget::show();
}

void SpinnerView::stop()
{
    m_timer.stop();
    hide();
}

void SpinnerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintSpinner(painter, QRectF(rect()), m_step, Theme::color(ColorRole::SecondaryLabel, palette()));
}

} // namespace kestrune
