/*
 * A timer advances a step counter and asks for a repaint, and each paint derives the whole picture
 * from that counter. Starting resets the step and shows the widget; stopping halts the timer and
 * hides it.
 */
#include "app/spinner.h"

#include "app/theme.h"

#include <QPainter>

#include <cmath>

namespace kestrune {

namespace {

// About twelve steps a second: one turn a second.
constexpr int kStepInterval = 83;

} // namespace

void paintSpinner(QPainter &painter, const QRectF &rect, int step, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center());
    const qreal outer = rect.width() / 2;
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap);
    for (int spoke = 0; spoke < Spinner::kStepCount; ++spoke) {
        // Steps since this spoke was brightest. Adding the count keeps the remainder from going
        // negative: step 3, spoke 5 gives 10 and opacity 1 - 10/13, about 0.23. The oldest, 11,
        // still keeps 0.15.
        const int age = (step - spoke + Spinner::kStepCount) % Spinner::kStepCount;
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

Spinner::Spinner(int size, QWidget *parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(kStepInterval);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kStepCount;
        update();
    });
    hide();
}

void Spinner::start()
{
    m_step = 0;
    m_timer.start();
    show();
    raise();
}

void Spinner::stop()
{
    m_timer.stop();
    hide();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Spokes reach the rectangle's edge and their round caps go 0.75 further, so the inset of 1
    // keeps them inside the widget.
    paintSpinner(painter, QRectF(rect()).adjusted(1, 1, -1, -1), m_step, Theme::color(ColorRole::SecondaryLabel, palette()));
}

} // namespace kestrune
