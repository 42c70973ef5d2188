/*
 * Builds the floating find panel and turns what happens in it into callbacks. Edits reach
 * onQueryChanged through the field's signal, the buttons use call(), and Return and Escape are
 * caught by an event filter before the field sees them. setMatch() is the way back: it writes the
 * label and switches the arrows. The panel paints its own rounded background, and its icons are
 * made again when the palette changes.
 */
#include "app/chat_find_bar.h"

#include "app/symbols.h"
#include "app/theme.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace kestrune {
namespace {

constexpr int kFieldWidth = 200;
constexpr int kLabelMinimumWidth = 56;
constexpr int kIconSize = 14;
constexpr qreal kCornerRadius = 8;

// Calling an empty std::function throws, so a callback nobody has set is skipped here.
void call(const std::function<void()> &callback)
{
    if (callback)
        callback();
}

QToolButton *makeButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    // A click on a button leaves the focus in the field, so typing and Return go on working there.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

ChatFindBar::ChatFindBar(QWidget *parent)
    : QWidget(parent), m_searchField(new QLineEdit(this)), m_matchLabel(new QLabel(this)),
      m_previousButton(makeButton(this)), m_nextButton(makeButton(this)), m_doneButton(makeButton(this))
{
    QFont small = font();
    small.setPixelSize(12);
    m_searchField->setFont(small);
    m_searchField->setPlaceholderText(QStringLiteral("Find in chat"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_searchField->setFixedWidth(kFieldWidth);
    m_searchField->installEventFilter(this);
    // textEdited reports the user's edits but not setText(), so a query put in by code starts no
    // search by itself.
    connect(m_searchField, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (onQueryChanged)
            onQueryChanged(text);
    });

    QFont digits = font();
    digits.setPixelSize(11);
    m_matchLabel->setFont(digits);
    m_matchLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Holds the label's place while its text is empty or short, so the field and the arrows do not
    // shift as results arrive.
    m_matchLabel->setMinimumWidth(kLabelMinimumWidth);

    m_previousButton->setToolTip(QStringLiteral("Previous match"));
    m_previousButton->setAccessibleName(QStringLiteral("Previous match"));
    m_nextButton->setToolTip(QStringLiteral("Next match"));
    m_nextButton->setAccessibleName(QStringLiteral("Next match"));
    QFont doneFont = font();
    doneFont.setPixelSize(11);
    m_doneButton->setFont(doneFont);
    m_doneButton->setText(QStringLiteral("Done"));
    connect(m_previousButton, &QToolButton::clicked, this, [this] { call(onPrevious); });
    connect(m_nextButton, &QToolButton::clicked, this, [this] { call(onNext); });
    connect(m_doneButton, &QToolButton::clicked, this, [this] { call(onClose); });
    updateIcons();

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(0);
    layout->addWidget(m_searchField, 0, Qt::AlignVCenter);
    layout->addSpacing(8);
    layout->addWidget(m_matchLabel, 0, Qt::AlignVCenter);
    layout->addSpacing(6);
    layout->addWidget(m_previousButton, 0, Qt::AlignVCenter);
    layout->addSpacing(2);
    layout->addWidget(m_nextButton, 0, Qt::AlignVCenter);
    layout->addSpacing(6);
    layout->addWidget(m_doneButton, 0, Qt::AlignVCenter);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 2);
    // The alpha is int(38.25) = 38 of 255, about 15 % black.
    shadow->setColor(QColor(0, 0, 0, int(0.15 * 255)));
    setGraphicsEffect(shadow);

    setFixedHeight(kHeight);
    setMatch(0, 0);
}

// Zero covers two cases, told apart by the field: an empty field shows nothing, while any text
// shows "0 found", including one that ChatFind finds too short to search.
void ChatFindBar::setMatch(int index, int count)
{
    if (count > 0)
        m_matchLabel->setText(QStringLiteral("%1 of %2").arg(index).arg(count));
    else if (count < 0)
        m_matchLabel->setText(QStringLiteral("%1 of \u2026").arg(index));
    else
        m_matchLabel->setText(m_searchField->text().isEmpty() ? QString() : QStringLiteral("0 found"));
    m_previousButton->setEnabled(count > 0);
    m_nextButton->setEnabled(count > 0);
}

bool ChatFindBar::eventFilter(QObject *watched, QEvent *event)
{
    // Escape closes the bar instead of clearing the field; Return steps on, with Shift back. They are taken
    // even when nobody listens, so they never reach the chat behind.
    if (watched == m_searchField && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        const auto *keyEvent = static_cast<QKeyEvent *>(event);
        const int key = keyEvent->key();
        const bool step = key == Qt::Key_Return || key == Qt::Key_Enter;
        // Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it brings
        // the key back as an ordinary KeyPress, and the callbacks run only then, so one press acts
        // once.
        if ((step || key == Qt::Key_Escape) && event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (key == Qt::Key_Escape) {
            call(onClose);
            return true;
        }
        if (step) {
            call(keyEvent->modifiers() & Qt::ShiftModifier ? onPrevious : onNext);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatFindBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // Inset by half a pixel, so the 1 px line, drawn centred on the path, covers whole pixels and
    // stays inside the widget: at height 34 the path runs from 0.5 to 33.5.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.fillPath(outline, Theme::color(ColorRole::WindowBackground, palette()));
    painter.setPen(QPen(Theme::color(ColorRole::Separator, palette()), 1));
    painter.drawPath(outline);
}

void ChatFindBar::changeEvent(QEvent *event)
{
    // The icons are made with a fixed colour and would keep the old one; the background needs
    // nothing here, as paintEvent() reads the palette each time.
    if (event->type() == QEvent::PaletteChange)
        updateIcons();
    QWidget::changeEvent(event);
}

void ChatFindBar::updateIcons()
{
    const QColor color = Theme::color(ColorRole::SecondaryLabel, palette());
    m_previousButton->setIcon(Symbols::icon(QStringLiteral("chevron.up"), color, kIconSize));
    m_nextButton->setIcon(Symbols::icon(QStringLiteral("chevron.down"), color, kIconSize));
    Theme::setLabelColor(*m_matchLabel, color);
}

} // namespace kestrune
