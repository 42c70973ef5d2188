/*
 * Draws a laid-out diff in a scrolling viewport and handles selecting and copying its text. The
 * layout works in content coordinates and the mouse in viewport coordinates; the scroll offset is
 * added on the way in and subtracted when drawing. The selection is two offsets into the whole
 * text: an anchor that stays put and a position that moves, in either order. Mouse, keyboard and
 * menu change these offsets and schedule a repaint, which cuts the selection into a range per
 * visible row. A new text or width must pass through relayout, so that the scroll range fits the
 * new height.
 */
#include "app/diff_text_view.h"

#include "app/read_only_text_menu.h"
#include "app/theme.h"
#include "links/diff_text.h"
#include "model/text_helpers.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#include <cmath>

namespace kestrune {

namespace {

constexpr int kScrollStep = 40;
constexpr int kAutoScrollInterval = 30;

} // namespace

DiffTextView::DiffTextView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(kScrollStep);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::ClickFocus);
    // Nothing listens for this timer's timeout. A press only asks whether it is still running,
    // which marks a third click.
    m_clickTimer.setSingleShot(true);
    m_autoScroll.setInterval(kAutoScrollInterval);
    connect(&m_autoScroll, &QTimer::timeout, this, [this] {
        const int height = viewport()->height();
        const qreal y = m_lastDragPoint.y();
        // The step is the pointer's distance outside the viewport, so pulling further away scrolls
        // faster: 12 pixels above the top gives -12 per tick, 50 below the bottom gives 50.
        // Inside, it is 0.
        const int step = y < 0 ? int(y) : y > height ? int(y - height) : 0;
        if (step == 0)
            return;
        verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
        // The pointer has not moved, but the text under it has. Mapping the same viewport point
        // again extends the selection to what scrolled into view.
        dragTo(m_lastDragPoint);
    });
}

void DiffTextView::setText(AttributedText text)
{
    m_layout.setText(std::move(text));
    // Old offsets could lie beyond the end of the new text.
    m_anchor = m_position = 0;
    relayout();
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

void DiffTextView::relayout()
{
    m_layout.setWidth(viewport()->width());
    updateScrollBar();
}

void DiffTextView::updateScrollBar()
{
    auto *bar = verticalScrollBar();
    const int height = viewport()->height();
    // The height is rounded up so that the last fraction of a pixel can be reached: a content
    // height of 1000.2 in a viewport of 400 gives a maximum of 601. Content that fits gives 0, and
    // no bar is shown.
    bar->setRange(0, std::max(0, int(std::ceil(m_layout.height())) - height));
    // A page leaves one scroll step of the previous view visible, for orientation. The minimum of
    // 1 covers a viewport lower than that step.
    bar->setPageStep(std::max(1, height - kScrollStep));
}

int DiffTextView::scrollOffset() const
{
    return verticalScrollBar()->value();
}

void DiffTextView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void DiffTextView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        viewport()->update();
}

void DiffTextView::scrollContentsBy(int, int)
{
    // The base class would move nothing by itself; the whole viewport is repainted at the new
    // offset.
    viewport()->update();
}

void DiffTextView::paintGutter(QPainter &painter, const DiffGutter &gutter, const QTextLayout &lines, qreal top,
                               const QColor &color) const
{
    // A row without lines has no baseline to align the numbers to.
    if (lines.lineCount() == 0)
        return;
    const QTextLine first = lines.lineAt(0);
    // The numbers share the first line's baseline, whatever the row's own font.
    const qreal baseline = top + first.y() + first.ascent();
    const QFont &font = DiffText::gutterFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(color);
    const auto drawRightAligned = [&](const QString &number, qreal right) {
        if (!number.isEmpty())
            painter.drawText(QPointF(right - metrics.horizontalAdvance(number), baseline), number);
    };
    // Both columns have the same width and are aligned by their right edges; an empty number
    // leaves its column blank.
    const qreal oldRight = DiffText::kGutterMargin + gutter.columnWidth;
    drawRightAligned(gutter.oldNumber, oldRight);
    drawRightAligned(gutter.newNumber, oldRight + DiffText::kColumnGap + gutter.columnWidth);
}

void DiffTextView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QPalette &colors = palette();
    const TextPalette &textPalette = TextPalette::forPalette(colors);
    painter.fillRect(event->rect(), Theme::color(ColorRole::ContentBackground, colors));

    const qreal offset = scrollOffset();
    // The dirty area is moved into content coordinates to find the rows it touches; last is one
    // past the final row.
    const QRectF clip = QRectF(event->rect()).translated(0, offset);
    const auto [first, last] = m_layout.rowsBetween(clip.top(), clip.bottom());
    const qsizetype selectionStart = std::min(m_anchor, m_position);
    const qsizetype selectionEnd = std::max(m_anchor, m_position);
    const QColor numbers = Theme::color(ColorRole::TertiaryLabel, colors);
    for (qsizetype index = first; index < last; ++index) {
        const auto &row = m_layout.row(index);
        const TextAttributes &attributes = m_layout.attributes(index);
        const qreal top = row.top - offset;
        // The background comes first, so that numbers and text are drawn over it.
        if (attributes.diffFill)
            painter.fillRect(m_layout.rowRect(index).translated(0, -offset), textPalette.resolve(*attributes.diffFill));
        const QTextLayout &lines = m_layout.layout(index);
        if (attributes.diffGutter)
            paintGutter(painter, *attributes.diffGutter, lines, top, numbers);

        QList<QTextLayout::FormatRange> selections;
        // The selection is cut to this row and made relative to its start. With 5 to 30 selected,
        // a row that starts at 20 and is 15 long highlights 10 characters from 0; a row outside
        // the selection gets start >= end and no range.
        const qsizetype start = std::max(selectionStart, row.start);
        const qsizetype end = std::min(selectionEnd, row.start + row.length);
        if (start < end) {
            QTextLayout::FormatRange range;
            range.start = int(start - row.start);
            range.length = int(end - start);
            range.format.setBackground(colors.highlight());
            range.format.setForeground(colors.highlightedText());
            selections.append(range);
        }
        painter.setPen(textPalette.resolve(attributes.foreground.value_or(TextColor{})));
        lines.draw(&painter, QPointF(0, top), selections);
    }
}

qsizetype DiffTextView::positionAt(QPointF viewportPoint)
{
    return m_layout.positionAt(viewportPoint + QPointF(0, scrollOffset()));
}

void DiffTextView::dragTo(QPointF viewportPoint)
{
    m_position = positionAt(viewportPoint);
    viewport()->update();
}

void DiffTextView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const qsizetype at = positionAt(event->position());
    // Qt delivers the second click as a double click, so a plain press while the timer runs is the
    // third.
    if (m_clickTimer.isActive()) {
        // A third click: the whole row.
        const auto index = m_layout.rowAt(event->position().y() + scrollOffset());
        if (index >= 0) {
            const auto &row = m_layout.row(index);
            m_anchor = row.start;
            // The extra 1 takes in the line break after the row, and the limit covers a last row
            // that has none.
            m_position = std::min<qsizetype>(row.start + row.length + 1, m_layout.text().length());
        }
        m_clickTimer.stop();
        viewport()->update();
        return;
    }
    m_position = at;
    // With Shift held the old anchor stays, so the click extends the existing selection.
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = at;
    m_selecting = true;
    m_lastDragPoint = event->position();
    viewport()->update();
}

void DiffTextView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting)
        return QAbstractScrollArea::mouseMoveEvent(event);
    m_lastDragPoint = event->position();
    dragTo(m_lastDragPoint);
    const bool outside = m_lastDragPoint.y() < 0 || m_lastDragPoint.y() > viewport()->height();
    // Restarting a running timer on each move would keep putting off its next tick.
    if (outside && !m_autoScroll.isActive())
        m_autoScroll.start();
    else if (!outside)
        m_autoScroll.stop();
}

void DiffTextView::mouseReleaseEvent(QMouseEvent *event)
{
    m_selecting = false;
    m_autoScroll.stop();
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void DiffTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseDoubleClickEvent(event);
    const auto [start, end] = wordRange(m_layout.text().string(), positionAt(event->position()));
    m_anchor = start;
    m_position = end;
    // The word stays selected if the pointer moves before the button is released.
    m_selecting = false;
    m_clickTimer.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    viewport()->update();
}

void DiffTextView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy))
        return copy();
    if (event->matches(QKeySequence::SelectAll))
        return selectAll();
    auto *bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Home: bar->setValue(0); return;
    case Qt::Key_End: bar->setValue(bar->maximum()); return;
    case Qt::Key_Space: bar->triggerAction(event->modifiers() & Qt::ShiftModifier ? QAbstractSlider::SliderPageStepSub
                                                                                    : QAbstractSlider::SliderPageStepAdd);
        return;
    default: break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void DiffTextView::contextMenuEvent(QContextMenuEvent *event)
{
    ReadOnlyTextMenu{m_anchor != m_position, [this] { copy(); }, [this] { selectAll(); }}.exec(this, event->globalPos());
}

void DiffTextView::setSelection(qsizetype anchor, qsizetype position)
{
    const qsizetype length = m_layout.text().length();
    // Callers may pass any offsets; clamping keeps later reads within the text. The order is kept,
    // as selection() sorts the two.
    m_anchor = std::clamp<qsizetype>(anchor, 0, length);
    m_position = std::clamp<qsizetype>(position, 0, length);
    viewport()->update();
}

std::pair<qsizetype, qsizetype> DiffTextView::selection() const
{
    return {std::min(m_anchor, m_position), std::max(m_anchor, m_position)};
}

QString DiffTextView::selectedText() const
{
    const auto [start, end] = selection();
    return m_layout.text().string().mid(start, end - start);
}

void DiffTextView::copy() const
{
    const QString text = selectedText();
    // Copying with nothing selected leaves the clipboard's content alone.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void DiffTextView::selectAll()
{
    setSelection(0, m_layout.text().length());
}

} // namespace kestrune
