/*
 * Drives the settings window through its own controls and checks what reaches the stored defaults,
 * the notification centre and the labels. Font changes are stored and posted at once, and values
 * already in use post nothing. The defaults are shared by the whole process, so tests that depend
 * on a stored value set or remove it before they build the window. The remaining tests check the
 * layout, the closing keys and the window's fixed size.
 */
#include "app/settings_window.h"

#include "render/chat_font_settings.h"
#include "base/notification_center.h"
#include "base/user_defaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QLabel>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// The observer captures this object's address, so an instance has to stay where it was made. The
// count is declared before the token and so is ready before a post can arrive.
struct TypographyPosts {
    int count = 0;
    ObserverToken token = NotificationCenter::shared().addObserver(Notifications::chatTypographyChanged,
                                                                  [this](const Notification &) { ++count; });
};

TEST(SettingsWindow, FontChangesApplyAtOnceAndEqualValuesStoreNothing)
{
    auto &defaults = UserDefaults::standard();
    // Sets a known start before the window reads it, and before the counter exists, so this update
    // is not in posts.count.
    ChatFontSettings::update(ChatFontSettings::Family::SourceSans, 14);
    SettingsWindow window;
    TypographyPosts posts;
    EXPECT_EQ(window.sizeLabel().text(), QStringLiteral("14 pt"));

    window.familyPopup().setCurrentIndex(2);
    EXPECT_EQ(defaults.string(UserDefaultsKeys::chatFontFamily), QStringLiteral("Open Sans"));
    EXPECT_EQ(posts.count, 1);

    // The stepper's range is 11 to 18: 30 is stored as 18 and, below, 2 becomes 11.
    window.sizeStepper().setValue(30);
    EXPECT_EQ(window.sizeStepper().value(), 18) << "the stepper stops at its end";
    EXPECT_EQ(defaults.number(UserDefaultsKeys::chatFontSize), 18.0);
    EXPECT_EQ(window.sizeLabel().text(), QStringLiteral("18 pt"));
    EXPECT_EQ(window.preview().text(), SettingsWindow::kPreviewText);
    EXPECT_EQ(window.preview().font().pixelSize(), 18);
    window.sizeStepper().setValue(2);
    EXPECT_EQ(window.sizeStepper().value(), 11);
    // One post for Open Sans, one for size 18 and one for size 11.
    EXPECT_EQ(posts.count, 3);

    ChatFontSettings::update(ChatFontSettings::Family::OpenSans, 11);
    EXPECT_EQ(posts.count, 3) << "the typography in use: no change, no post";

    // A change made elsewhere shows when the window opens again.
    ChatFontSettings::update(ChatFontSettings::Family::System, 16);
    // The open window still holds Open Sans at 11; only this call makes it take over System at 16.
    window.showAndRefresh();
    EXPECT_EQ(window.familyPopup().currentIndex(), 0);
    EXPECT_EQ(window.sizeStepper().value(), 16);
    window.hide();

    // A family name that is not on offer falls back to Source Sans.
    EXPECT_EQ(SettingsWindow::familyForItemData(QStringLiteral("Comic Sans")), ChatFontSettings::Family::SourceSans);
}

TEST(SettingsWindow, NotificationSwitchStartsOnAndStoresItsState)
{
    auto &defaults = UserDefaults::standard();
    // Without a stored value the switch shows its default. The removal at the end keeps the stored
    // false from later tests.
    defaults.remove(UserDefaultsKeys::notifyLiveSessions);
    SettingsWindow window;
    EXPECT_TRUE(window.notifyBox().isChecked());
    window.notifyBox().setChecked(false);
    EXPECT_EQ(defaults.boolean(UserDefaultsKeys::notifyLiveSessions), false);
    defaults.remove(UserDefaultsKeys::notifyLiveSessions);
}

// Every row shows its whole text: the window takes the size its contents need.
TEST(SettingsWindow, NothingIsCutOff)
{
    SettingsWindow window;
    window.show();
    // Lets the layout settle before sizes are compared.
    QCoreApplication::processEvents();
    QWidget *rows[] = {&window.notifyBox(), &window.familyPopup(), &window.sizeStepper(), &window.sizeLabel()};
    for (QWidget *row : rows) {
        SCOPED_TRACE(row->metaObject()->className());
        EXPECT_GE(row->width(), row->sizeHint().width());
        // A row may sit inside another widget, so its corner is mapped into the window's
        // coordinates first.
        EXPECT_TRUE(window.rect().contains(QRect(row->mapTo(&window, QPoint()), row->size())));
    }
    EXPECT_GE(window.width(), 460);
}

// Escape and Ctrl+W close it whichever control has the keys, on every desktop's key bindings.
TEST(SettingsWindow, OpensCentredAndEscapeOrCtrlWCloseIt)
{
    SettingsWindow window;
    EXPECT_EQ(window.geometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());
    QWidget *controls[] = {&window.familyPopup(), &window.sizeStepper(), &window.notifyBox()};
    for (QWidget *control : controls) {
        for (const QKeyCombination key : {QKeyCombination(Qt::Key_Escape), Qt::CTRL | Qt::Key_W}) {
            SCOPED_TRACE(QKeySequence(key).toString().toStdString() + " on " + control->metaObject()->className());
            // The key of the round before closed the window, so each round opens it again; the
            // focus set below needs it active.
            window.showAndRefresh();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            control->setFocus();
            QTest::keyClick(control, key.key(), key.keyboardModifiers());
            EXPECT_FALSE(window.isVisible());
        }
    }
}

// A settings window offers to close, and neither to minimise nor to maximise; it keeps its size.
TEST(SettingsWindow, OffersOnlyToClose)
{
    SettingsWindow window;
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes are what stops the user from resizing it.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
}

} // namespace
