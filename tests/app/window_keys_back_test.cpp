/*
 * Opens secondary windows, alerts and a save dialog over a main window, closes them in various
 * ways and checks that the keyboard returns to the window that had it. One routine does the
 * checking: a table pairs openers with closers, and waits between the steps let focus changes
 * arrive. The first test runs it on whatever platform the process has. The second launches itself
 * again in a child process on an X server, once without a window manager and once under openbox if
 * that is installed; the child finds itself on X11 and runs the routine instead of launching more
 * children.
 */
#include "app/window_keys_back.h"

#include "../event_loop.h"
#include "app/about_dialog.h"
#include "app/desktop_alerts.h"
#include "app/image_preview_window.h"
#include "app/main_window.h"
#include "app/session_info_sheet.h"
#include "app/settings_window.h"
#include "app/update_checker.h"
#include "app/window_front.h"
#include "fake_panes.h"
#include "own_x_desktop.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

bool onX11()
{
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

// Whether window has the keyboard: for Qt, and on X11 for the X server, which sends it the keys.
bool hasKeys(const QWidget &window)
{
    if (QApplication::activeWindow() != &window)
        return false;
    if (!onX11())
        return true;
    // Opened on the first call and kept, because pumpUntil calls this function over and over. It
    // is separate from Qt's own connection, so the answer is the server's and not Qt's idea of it.
    static const XConnection connection(xcb_connect(nullptr, nullptr), xcb_disconnect);
    auto *reply = xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr);
    // A failed request gives a null reply, which counts as not focused. So does focus on the root
    // window, whose id differs from this window's.
    const bool focused = reply && reply->focus == xcb_window_t(window.winId());
    // The caller owns an xcb reply, so it is freed here, after the comparison has read it.
    std::free(reply);
    return focused;
}

QByteArray pngImage()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Searches all descendants and takes the last match: children are listed in the order they were
// added, so an earlier alert that is closed but not yet deleted does not hide the new one. Gives
// null when there is none.
template <typename Window>
Window *child(const QWidget &parent)
{
    const auto found = parent.findChildren<Window *>();
    return found.isEmpty() ? nullptr : found.last();
}

void clickButton(QWidget &window, const QString &text)
{
    for (QAbstractButton *button : window.findChildren<QAbstractButton *>()) {
        // The mnemonic mark is dropped before comparing, so "&Close" matches "Close"; text()
        // returns a copy, and the button keeps its mark. Hidden buttons are passed over.
        if (button->text().remove(u'&') == text && button->isVisible())
            return button->click();
    }
    // Records a failure without ending the test; in the table the wait for the window to close
    // then fails too.
    ADD_FAILURE() << "no button " << text.toStdString();
}

// Sends the key to the widget that has the focus inside the window, or to the window itself if
// none has. The event is delivered within the process and not through the X server, so callers
// check hasKeys first.
void press(QWidget &window, QKeyCombination key)
{
    QWidget *target = window.focusWidget() ? window.focusWidget() : &window;
    QTest::keyClick(target, key.key(), key.keyboardModifiers());
}

// Every secondary window and alert, closed in each way it closes, over the window that had the keys: Escape,
// Ctrl+W, its own buttons, and the title bar's close button (what the window manager sends, as a pager may
// without one), and the export's save dialog. Without a window manager nothing else gives the keys back.
void expectEveryWindowToGiveTheKeysBack()
{
    auto *sidebar = new FakeSidebar;
    auto *chat = new FakeChat;
    MainWindow main(sidebar, chat);
    const auto shown = makePair(QStringLiteral("s1"), QStringLiteral("/nonexistent/s1.jsonl"), QStringLiteral("/srv/app"));
    chat->show(shown.first, shown.second);
    main.resize(500, 400);
    main.show();
    std::unique_ptr<SettingsWindow> settings;
    const QByteArray image = pngImage();

    using Open = std::function<QWidget *()>;
    const Open openSettings = [&]() -> QWidget * {
        // One settings window serves all its rows, so closing it may only hide it: the next row
        // shows the same object again.
        if (!settings)
            settings = std::make_unique<SettingsWindow>();
        settings->showAndRefresh();
        return settings.get();
    };
    const Open openAbout = []() -> QWidget * {
        auto *about = new AboutDialog;
        // This one deletes itself when closed, so each row gets a new dialog and must not touch
        // the old one afterwards.
        about->setAttribute(Qt::WA_DeleteOnClose);
        bringToFront(*about);
        return about;
    };
    const Open openInfo = [&]() -> QWidget * {
        main.action(MainWindow::Action::ShowChatInfo)->trigger();
        return child<SessionInfoSheet>(main);
    };
    const Open openAlert = [&]() -> QWidget * {
        Alert::cannotOpenLink(QStringLiteral("https://example.org/")).show(&main);
        return child<QMessageBox>(main);
    };
    const Open openPlainAlert = [&]() -> QWidget * {
        Alert::noTerminal(QStringLiteral("claude --resume s1")).show(&main);
        return child<QMessageBox>(main);
    };
    const Open openUpdates = [&]() -> QWidget * {
        UpdateChecker::make().checkForUpdates(&main);
        return child<QMessageBox>(main);
    };
    const Open openImage = [&]() -> QWidget * {
        ImagePreviewWindow::show(image, QSize(8, 8), &main);
        // The window may appear some time after show() returns, so this waits for it. On a
        // time-out the null result fails the row's check on the opened window.
        return pumpUntil([] { return ImagePreviewWindow::shared().isVisible(); }, 20000) ? &ImagePreviewWindow::shared()
                                                                                        : nullptr;
    };
    using Close = std::function<void(QWidget &)>;
    const Close escape = [](QWidget &window) { press(window, QKeyCombination(Qt::Key_Escape)); };
    const Close ctrlW = [](QWidget &window) { press(window, Qt::CTRL | Qt::Key_W); };
    // Closes the native window, not the widget. The handle exists only once the window has been
    // created natively, so it must have been shown before.
    const Close titleBar = [](QWidget &window) { window.windowHandle()->close(); };
    const auto button = [](const char *text) {
        // The closer keeps its own copy of the text.
        return [text = QString::fromUtf8(text)](QWidget &window) { clickButton(window, text); };
    };

    const struct {
        const char *name;
        Open open;
        Close close;
    } cases[] = {
        {"Settings, Escape", openSettings, escape},
        {"Settings, Ctrl+W", openSettings, ctrlW},
        {"Settings, title bar", openSettings, titleBar},
        {"About, Escape", openAbout, escape},
        {"About, Ctrl+W", openAbout, ctrlW},
        {"About, its Close button", openAbout, button("Close")},
        {"About, title bar", openAbout, titleBar},
        {"Chat Info, Escape", openInfo, escape},
        {"Chat Info, its Close button", openInfo, button("Close")},
        {"Chat Info, title bar", openInfo, titleBar},
        {"alert, OK", openAlert, button("OK")},
        {"alert, its other button", openAlert, button("Copy Link")},
        {"alert, Escape", openPlainAlert, escape},
        {"alert, title bar", openPlainAlert, titleBar},
        {"alert with two buttons, Escape", openAlert, escape},
        {"alert with two buttons, title bar", openAlert, titleBar},
        {"update check, OK", openUpdates, button("OK")},
        {"update check, Escape", openUpdates, escape},
        {"image, Escape", openImage, escape},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from the main window having the keys, whatever the row before left
        // behind.
        main.activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return hasKeys(main); }, 20000));
        // A guarded pointer, since some windows are deleted by closing; it then turns null, and
        // the wait below accepts that as closed.
        const QPointer<QWidget> window = c.open();
        ASSERT_TRUE(window);
        // The window must really have taken the keys. Otherwise the main window might never have
        // lost them, and the last check of the row would prove nothing.
        ASSERT_TRUE(pumpUntil([&] { return window && hasKeys(*window); }, 20000));
        c.close(*window);
        ASSERT_TRUE(pumpUntil([&] { return !window || !window->isVisible(); }, 20000));
        // Not fatal, unlike the checks before it, so the remaining rows still run.
        EXPECT_TRUE(pumpUntil([&] { return hasKeys(main); }, 5000)) << "the keys went nowhere";
    }

    // The export's save dialog runs an event loop of its own, in which it is closed.
    {
        // Static because the settings path stays in force for the rest of the process, and the
        // folder must last as long.
        static const QTemporaryDir dialogHistory; // where the dialog keeps the folders it showed
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dialogHistory.path());
        main.activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return hasKeys(main); }, 20000));
        QTimer closer;
        // Runs inside the dialog's own loop, as trigger() below returns only when the dialog is
        // done. Ticks that come before the dialog is visible and has the keys do nothing.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto *dialog = child<QFileDialog>(main); dialog && dialog->isVisible() && hasKeys(*dialog))
                escape(*dialog);
        });
        closer.start(20);
        main.action(MainWindow::Action::ExportChat)->trigger();
        closer.stop();
        EXPECT_TRUE(pumpUntil([&] { return hasKeys(main); }, 5000)) << "the keys went nowhere after the save dialog";
    }

    // An alert over the sheet gives the keys back to the sheet, which gives them back to the main window.
    main.activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return hasKeys(main); }, 20000));
    const QPointer<QWidget> sheet = openInfo();
    ASSERT_TRUE(sheet && pumpUntil([&] { return sheet && hasKeys(*sheet); }, 20000));
    // The sheet is the alert's parent here, so the alert is looked up under the sheet, and the
    // keys must come back one level at a time.
    Alert::notFound(QStringLiteral("/nonexistent/project")).show(sheet);
    const QPointer<QMessageBox> alert = child<QMessageBox>(*sheet);
    ASSERT_TRUE(alert && pumpUntil([&] { return alert && hasKeys(*alert); }, 20000));
    clickButton(*alert, QStringLiteral("OK"));
    EXPECT_TRUE(pumpUntil([&] { return sheet && hasKeys(*sheet); }, 5000));
    escape(*sheet);
    EXPECT_TRUE(pumpUntil([&] { return hasKeys(main); }, 5000));

    // A window that took the keys keeps them when the one it took them from goes.
    QWidget other;
    other.setGeometry(40, 40, 200, 100);
    openSettings();
    ASSERT_TRUE(pumpUntil([&] { return hasKeys(*settings); }, 20000));
    // The settings window has the keys from the main window, and now loses them to a third one.
    // Closing it must not pull them back to the main window.
    other.show();
    other.activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return hasKeys(other); }, 20000));
    settings->close();
    // The condition already holds, so waiting for it would return at once. Events run for a fixed
    // while instead, to give a wrong focus change time to happen.
    pumpEvents(300);
    EXPECT_TRUE(hasKeys(other));
}

TEST(WindowKeysBack, EveryWindowAndAlertGivesTheKeysBackHoweverItCloses)
{
    expectEveryWindowToGiveTheKeysBack();
}

// The same on a real X server: on a bare one, where the keys go to the root window unless the program gives
// them back, and under openbox, which gives them back itself and must not be fought.
TEST(WindowManager, EveryWindowAndAlertGivesTheKeysBackHoweverItCloses)
{
    if (onX11()) {
        expectEveryWindowToGiveTheKeysBack();
        return;
    }
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    for (const auto manager : {WithWindowManager::None, WithWindowManager::Openbox}) {
        SCOPED_TRACE(manager == WithWindowManager::None ? "no window manager" : "openbox");
        // The run without a window manager comes first, so it has been made by the time this
        // skips, and its failures still count.
        if (manager == WithWindowManager::Openbox && openbox.isEmpty())
            GTEST_SKIP() << "openbox is not installed: checked with no window manager only";
        const ChildRun run = runOnOwnXServer("WindowManager.EveryWindowAndAlertGivesTheKeysBackHoweverItCloses", manager,
                                             openbox);
        ASSERT_TRUE(run.finished) << run.output.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        // A filter that matches no test, or a test that skips itself, also exits with 0. This line
        // shows that the one test named above ran and passed.
        EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
    }
}

} // namespace
