/*
 * Draws a project filter as a tinted capsule and reports a left click on it through a callback.
 * The edge, icon and gap constants are used by both sizeHint() and paintEvent(), and both take the
 * text from shownName() and the font from nameFont(), so the drawn name fits the width the
 * constructor fixed. The chip does not remove itself; that is up to the callback.
 */
#include "app/project_token_chip.h"

#include "app/symbols.h"
#include "app/theme.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace kestrune {

namespace {

constexpr int kEdge = 7;
constexpr int kFolderSize = 11;
constexpr int kCrossSize = 9;
constexpr int kFolderGap = 4;
constexpr int kCrossGap = 5;

// Made on first use, which has to come after the QApplication exists, and kept from then on: a
// later change of the application font does not reach the chips.
const QFont &nameFont()
{
    static const QFont font = [] {
        QFont made = QApplication::font();
        made.setPixelSize(13);
        made.setWeight(QFont::Medium);
        return made;
    }();
    return font;
}

QColor accent(const QPalette &palette)
{
    // The Active group keeps the tint the same when the window loses focus.
    return palette.color(QPalette::Active, QPalette::Highlight);
}

} // namespace

ProjectTokenChip::ProjectTokenChip(const QString &name, std::function<void()> onRemove, QWidget *parent)
    : QWidget(parent), m_name(name), m_onRemove(std::move(onRemove))
{
    setToolTip(QStringLiteral("Project filter. Click to remove"));
    setCursor(Qt::PointingHandCursor);
    // Fixing the size once is enough because m_name does not change after construction.
    setFixedSize(sizeHint());
    setAccessibleName(name);
}

QString ProjectTokenChip::shownName() const
{
    return QFontMetrics(nameFont()).elidedText(m_name, Qt::ElideRight, kNameWidthLimit);
}

QSize ProjectTokenChip::sizeHint() const
{
    // Rounded up so that a fractional width does not cut the last letter. A name of 49.3 counts as
    // 50, and the chip becomes 7 + 11 + 4 + 50 + 5 + 9 + 7 = 93 wide.
    const int nameWidth = int(std::ceil(QFontMetricsF(nameFont()).horizontalAdvance(shownName())));
    return {kEdge + kFolderSize + kFolderGap + nameWidth + kCrossGap + kCrossSize + kEdge, kHeight};
}

void ProjectTokenChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &colors = palette();
    QColor fill = accent(colors);
    fill.setAlphaF(0.16f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);

    const qreal dpr = devicePixelRatioF();
    const int middle = height() / 2;
    painter.drawPixmap(QRect(kEdge, middle - kFolderSize / 2, kFolderSize, kFolderSize),
                       Symbols::pixmap(QStringLiteral("folder"), accent(colors), kFolderSize, dpr));
    const int nameLeft = kEdge + kFolderSize + kFolderGap;
    // Measured from the right edge. At 93 wide the cross starts at 77 and the name at 22, which
    // leaves 77 - 5 - 22 = 50 for the text, the width sizeHint() allowed for.
    const int crossLeft = width() - kEdge - kCrossSize;
    painter.setFont(nameFont());
    painter.setPen(Theme::color(ColorRole::Label, colors));
    painter.drawText(QRect(nameLeft, 0, crossLeft - kCrossGap - nameLeft, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownName());
    painter.drawPixmap(QRect(crossLeft, middle - kCrossSize / 2, kCrossSize, kCrossSize),
                       Symbols::pixmap(QStringLiteral("xmark"), Theme::color(ColorRole::SecondaryLabel, colors),
                                       kCrossSize, dpr));
}

void ProjectTokenChip::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the chip and released outside does not remove the filter.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onRemove) {
        event->accept();
        // The callback rebuilds the chip row, which deletes this chip: nothing of it is used afterwards.
        const auto remove = m_onRemove;
        // Calls the local copy, since m_onRemove is destroyed together with the chip while the
        // callback is still running.
        remove();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace kestrune
