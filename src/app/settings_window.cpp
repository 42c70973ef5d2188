/*
 * Builds a fixed-size window of font and notification controls and keeps the font controls in step
 * with ChatFontSettings. A change of family or size runs changed(), which stores both values and
 * then calls fill() to show them and redraw the preview. fill() sets the same controls that
 * trigger changed(), so m_filling breaks the loop. The notification box stands apart and writes
 * its own user default when toggled.
 */
#include "app/settings_window.h"

#include "app/window_close_keys.h"
#include "app/window_front.h"
#include "app/window_keys_back.h"
#include "base/user_defaults.h"
#include "live/session_notifier.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrune {
namespace {

constexpr int kMinimumWidth = 460;
constexpr int kMinimumHeight = 210;

QLabel *rowLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

// Titled and closable, neither minimisable nor maximisable (its size is fixed below).
SettingsWindow::SettingsWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Settings"));
    // The window does not count as one that keeps the application running: closing it never quits,
    // and leaving it open does not hold up quitting when the last main window closes.
    setAttribute(Qt::WA_QuitOnClose, false);
    closeWithWindowKeys(*this);
    giveKeysBackOnClose(*this);

    m_family = new QComboBox(this);
    for (const auto family : ChatFontSettings::allFamilies()) {
        auto title = ChatFontSettings::title(family);
        if (family == ChatFontSettings::Family::System)
            title += QStringLiteral(" (%1)").arg(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        // The raw value travels with the entry, so fill() and changed() find families by value and
        // not by title or position.
        m_family->addItem(title, ChatFontSettings::rawValue(family));
    }
    m_family->setMinimumWidth(200);

    m_size = new QSpinBox(this);
    m_size->setRange(int(ChatFontSettings::kMinimumSize), int(ChatFontSettings::kMaximumSize));
    m_size->setSingleStep(1);
    m_size->setWrapping(false);
    m_size->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // Without tracking, a size typed by hand is reported once, when editing ends, and not after
    // each digit.
    m_size->setKeyboardTracking(false);
    m_sizeLabel = new QLabel(this);
    auto digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(13);
    m_sizeLabel->setFont(digits);
    auto *sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(6);
    sizeRow->addWidget(m_size);
    sizeRow->addWidget(m_sizeLabel);
    sizeRow->addStretch(1);

    m_notify = new QCheckBox(QStringLiteral("Notify when a live session finishes, needs you or stops"), this);
    m_notify->setChecked(SessionNotifier::isEnabled());

    m_preview = new QLabel(this);
    m_preview->setWordWrap(true);
    // It wraps in the width the rows above it need, and asks none of its own.
    m_preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_preview->setForegroundRole(QPalette::PlaceholderText);
    // Room for three lines in the label's initial font, since fill() sets the chat font later: a
    // line spacing of 16 gives 3 * 16 + 12 = 60 px.
    m_preview->setMaximumHeight(3 * m_preview->fontMetrics().lineSpacing() + 12);

    auto *grid = new QGridLayout;
    grid->setVerticalSpacing(12);
    grid->setHorizontalSpacing(8);
    grid->addWidget(rowLabel(QStringLiteral("Chat font:"), this), 0, 0);
    grid->addWidget(m_family, 0, 1);
    grid->addWidget(rowLabel(QStringLiteral("Size:"), this), 1, 0);
    grid->addLayout(sizeRow, 1, 1);
    grid->addWidget(rowLabel(QStringLiteral("Notifications:"), this), 2, 0);
    grid->addWidget(m_notify, 2, 1);
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addLayout(grid);
    centred->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->addLayout(centred);
    // The layout adds its own spacing between the grid and the preview, so only the rest is added
    // here: with a spacing of 6, 16 + 6 makes 22.
    layout->addSpacing(22 - layout->spacing());
    layout->addWidget(m_preview);
    layout->addStretch(1);
    // Sized from its contents (fonts and label widths differ between desktops), never smaller than its design.
    const int width = std::max(kMinimumWidth, layout->sizeHint().width());
    // The wrapping preview makes the height depend on the width, so the width has to be settled
    // first.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->sizeHint().height();
    setFixedSize(width, std::max(kMinimumHeight, height));
    // Centred once, where the user is working; later showings keep where the user moved it.
    const QWidget *active = QApplication::activeWindow();
    const QScreen *screen = active ? active->screen() : QGuiApplication::primaryScreen();
    if (screen)
        move(screen->availableGeometry().center() - rect().center());

    // Connected only now because the first addItem() moves the index from -1 to 0, which would
    // have run changed() while m_size was still null.
    connect(m_family, &QComboBox::currentIndexChanged, this, &SettingsWindow::changed);
    connect(m_size, &QSpinBox::valueChanged, this, &SettingsWindow::changed);
    connect(m_notify, &QCheckBox::toggled, this, [](bool on) {
        UserDefaults::standard().setBoolean(UserDefaultsKeys::notifyLiveSessions, on);
    });
    const auto typography = ChatFontSettings::current();
    fill(typography.family, int(typography.size));
}

ChatFontSettings::Family SettingsWindow::familyForItemData(const QVariant &data)
{
    return ChatFontSettings::familyFromRaw(data.toString()).value_or(ChatFontSettings::Family::SourceSans);
}

void SettingsWindow::fill(ChatFontSettings::Family family, int size)
{
    // setCurrentIndex() and setValue() signal at once when they change something; the flag makes
    // changed() ignore them, so filling never stores a half-updated pair.
    m_filling = true;
    m_family->setCurrentIndex(m_family->findData(ChatFontSettings::rawValue(family)));
    m_size->setValue(size);
    m_sizeLabel->setText(QString::number(size) + QStringLiteral(" pt"));
    // The font comes from the stored settings and not from the arguments, so changed() has to call
    // update() before fill().
    m_preview->setFont(ChatFontSettings::current().bodyFont);
    m_preview->setText(kPreviewText);
    m_filling = false;
}

void SettingsWindow::changed()
{
    if (m_filling)
        return;
    const auto family = familyForItemData(m_family->currentData());
    const int size = m_size->value();
    ChatFontSettings::update(family, size);
    fill(family, size);
}

void SettingsWindow::showAndRefresh()
{
    const auto typography = ChatFontSettings::current();
    fill(typography.family, int(typography.size));
    bringToFront(*this);
}

} // namespace kestrune
