/*
 * Builds the application's main window: a hand-laid title row above a MainSplitView, with the
 * window-wide actions that drive both. Buttons and actions share the same slots, which forward to
 * the split view or to the chat it holds, or ask a service for what reaches outside the window,
 * such as a terminal, a file dialog or an alert. News comes back through callbacks, notifications
 * and an event filter on the panes, and ends in relayoutTitleRow or refreshResumeButton. The
 * constructor fills in the services first, then builds the views, then the actions, and restores
 * the saved frame last. Closing stores the frame and quits the application.
 */
#include "app/main_window.h"

#include "app/desktop_alerts.h"
#include "app/hover_button.h"
#include "app/session_info_sheet.h"
#include "app/sidebar_pane.h"
#include "app/terminal_actions.h"
#include "app/theme.h"
#include "app/window_keys_back.h"
#include "app/window_title_label.h"
#include "base/notification_center.h"
#include "base/user_defaults.h"
#include "live/resume_command.h"
#include "live/session_activity.h"
#include "live/terminal_focus.h"
#include "model/recorded_path.h"
#include "model/text_helpers.h"
#include "store/home_directory.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrune {

// The slim row at the top of the window that stands in for a title bar's controls.
class MainWindow::TitleRow final : public QWidget {
public:
    explicit TitleRow(MainWindow &owner) : QWidget(&owner), m_owner(owner)
    {
        setFixedHeight(kTitleRowHeight);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // No layout manages the row's children, so each change of size has to place them again by
        // hand.
        m_owner.relayoutTitleRow();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const auto pal = palette();
        painter.fillRect(rect(), Theme::color(ColorRole::WindowBackground, pal));
        // The bottom pixel line of the row is drawn over the background as the border to the panes
        // below.
        painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::color(ColorRole::Separator, pal));
    }

private:
    MainWindow &m_owner;
};

MainWindow::MainWindow(SidebarPane *sidebar, ChatPane *chat, Services services, QWidget *parent)
    : QMainWindow(parent), m_services(std::move(services))
{
    // Only empty services get a default, so a caller may replace just some of them. The slots call
    // beep, showInTerminal, askExportPath and showError without testing them, which makes these
    // defaults a precondition for the rest of the class.
    if (!m_services.beep)
        m_services.beep = [] { QApplication::beep(); };
    if (!m_services.showInTerminal)
        m_services.showInTerminal = showInTerminal;
    if (!m_services.askExportPath) {
        m_services.askExportPath = [this](const QString &suggestedName) {
            QFileDialog dialog(this, QStringLiteral("Export Chat"), QDir::home().filePath(suggestedName),
                               QStringLiteral("Markdown (*.md);;Plain text (*.txt)"));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            giveKeysBackOnClose(dialog);
            // An empty string means the user cancelled; exportChat then writes nothing.
            return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
        };
    }
    if (!m_services.showError) {
        m_services.showError = [this](const QString &message, const QString &informative) {
            Alert{message, informative, std::nullopt}.show(this);
        };
    }
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QString());

    auto *central = new QWidget(this);
    m_titleRow = new TitleRow(*this);
    m_titleRow->setParent(central);
    m_split = new MainSplitView(sidebar, chat, m_services.split, central);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleRow);
    layout->addWidget(m_split, 1);
    setCentralWidget(central);

    m_sidebarToggle = new HoverButton(QStringLiteral("sidebar.leading"), QStringLiteral("Toggle Sidebar"), m_titleRow);
    connect(m_sidebarToggle, &QAbstractButton::clicked, this, &MainWindow::toggleSidebar);
    m_sidebarControls = sidebar->makeTitlebarControls(m_titleRow);
    m_info = new HoverButton(QStringLiteral("info.circle"), QStringLiteral("Chat Info"), m_titleRow);
    connect(m_info, &QAbstractButton::clicked, this, &MainWindow::showChatInfo);
    m_export = new HoverButton(QStringLiteral("square.and.arrow.up"), QStringLiteral("Export Chat…"), m_titleRow);
    connect(m_export, &QAbstractButton::clicked, this, &MainWindow::exportChat);
    m_resume = new HoverButton(QStringLiteral("terminal"), QStringLiteral("Resume in Terminal"), m_titleRow);
    // The modifiers are read at the moment of the click, so holding Alt over the button copies the
    // command instead of opening a terminal.
    connect(m_resume, &QAbstractButton::clicked, this,
            [this] { resumeChat(QApplication::queryKeyboardModifiers()); });
    m_back = new HoverButton(QStringLiteral("chevron.backward"), QStringLiteral("Back (Ctrl+[)"), m_titleRow);
    connect(m_back, &QAbstractButton::clicked, this, &MainWindow::goBack);
    m_back->hide();
    m_title = new WindowTitleLabel(this, m_titleRow);

    // The callbacks below are stored in other objects, so they hold a guarded pointer and do
    // nothing once it has become null.
    const QPointer<MainWindow> self(this);
    m_split->onHistoryChanged = [self](bool canGoBack) {
        if (!self)
            return;
        // The button and the action follow the history together. The row is laid out again because
        // a visible Back button takes its room from the title.
        self->m_back->setVisible(canGoBack);
        self->action(Action::GoBack)->setEnabled(canGoBack);
        self->relayoutTitleRow();
    };
    m_split->onSidebarCollapsedChanged = [self](bool collapsed) {
        if (!self)
            return;
        // relayoutTitleRow leaves hidden controls out of its sums, so they are hidden or shown
        // before it runs.
        for (auto *control : self->m_sidebarControls)
            control->setHidden(collapsed);
        self->relayoutTitleRow();
    };
    // The title row's controls line up with the sidebar's edge and the chat's start, wherever the split puts
    // them: at the first layout (after the row's own) and on every move of the divider.
    m_split->sidebar().installEventFilter(this);
    m_split->chat().parentWidget()->installEventFilter(this);

    // Whether the shown session is live can change in two ways: its activity changes, or the chat
    // shows another session. Both notifications run the same refresh.
    const auto refresh = [self](const Notification &) {
        if (self)
            self->refreshResumeButton();
    };
    m_activityObserver = NotificationCenter::shared().addObserver(Notifications::sessionActivityChanged, refresh);
    m_shownObserver = NotificationCenter::shared().addObserver(Notifications::chatSessionShown, refresh);
    // paintEvent looks the colours up on each paint, so a repaint is enough to take on a new
    // theme.
    connect(&Theme::shared(), &Theme::changed, this, [this] { m_titleRow->update(); });

    // The history callback looks up its action in m_actions, so the list has to be filled before
    // the history can change.
    makeActions();
    restoreFrame();
}

MainWindow::~MainWindow()
{
    // The panes go after this body: their last events must not reach a window being taken apart.
    m_split->sidebar().removeEventFilter(this);
    m_split->chat().parentWidget()->removeEventFilter(this);
    // The centre is shared by the whole process and holds callbacks registered in the constructor;
    // they are taken out here with the ids it returned.
    NotificationCenter::shared().removeObserver(m_activityObserver);
    NotificationCenter::shared().removeObserver(m_shownObserver);
}

// Creates the actions from one table. Rows are appended to m_actions in table order and action()
// uses the enum value as the index, so the table must list the actions in the order of the Action
// enum: a row inserted or moved on one side alone would make action() return the wrong one.
void MainWindow::makeActions()
{
    struct Entry {
        Action action;
        const char *title;
        QList<QKeySequence> keys;
        // Null for an action whose slot needs an argument or lives in the chat; those are
        // connected by hand after the loop.
        void (MainWindow::*slot)();
    };
    const Entry entries[] = {
        {Action::ToggleSidebar, "Toggle Sidebar", {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)},
         &MainWindow::toggleSidebar},
        {Action::GoBack, "Back", {QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), QKeySequence(Qt::ALT | Qt::Key_Left)},
         &MainWindow::goBack},
        {Action::ResumeChat, "Resume in Terminal", {}, nullptr},
        {Action::ShowChatInfo, "Chat Info", {}, &MainWindow::showChatInfo},
        {Action::ExportChat, "Export Chat…", {}, &MainWindow::exportChat},
        {Action::ShowChatFind, "Find in Chat…", {QKeySequence(Qt::CTRL | Qt::Key_F)}, &MainWindow::showChatFind},
        {Action::FindNext, "Find Next", {QKeySequence(Qt::CTRL | Qt::Key_G)}, &MainWindow::findNext},
        {Action::FindPrevious, "Find Previous", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G)},
         &MainWindow::findPrevious},
        {Action::ShowGlobalSearch, "Search All Chats…", {QKeySequence(Qt::CTRL | Qt::Key_K)},
         &MainWindow::showGlobalSearch},
        {Action::JumpToStart, "Scroll to Top", {QKeySequence(Qt::CTRL | Qt::Key_Up)}, nullptr},
        {Action::JumpToEnd, "Scroll to Bottom", {QKeySequence(Qt::CTRL | Qt::Key_Down)}, nullptr},
    };
    for (const auto &entry : entries) {
        // The titles are narrow strings and some hold an ellipsis, so they are decoded as UTF-8.
        auto *action = new QAction(QString::fromUtf8(entry.title), this);
        action->setShortcuts(entry.keys);
        // Window-wide, so the keys work wherever the focus is and with the menu bar hidden.
        action->setShortcutContext(Qt::WindowShortcut);
        // A shortcut works only when its action belongs to a widget; adding it to the window does
        // that without a menu.
        addAction(action);
        if (entry.slot)
            connect(action, &QAction::triggered, this, entry.slot);
        m_actions.push_back(action);
    }
    connect(action(Action::ResumeChat), &QAction::triggered, this,
            [this] { resumeChat(QApplication::queryKeyboardModifiers()); });
    connect(action(Action::JumpToStart), &QAction::triggered, this, [this] { m_split->chat().jumpToStart(); });
    connect(action(Action::JumpToEnd), &QAction::triggered, this, [this] { m_split->chat().jumpToEnd(); });
    // The history starts empty; onHistoryChanged enables the action once there is a step to go
    // back to.
    action(Action::GoBack)->setEnabled(false);
}

QAction *MainWindow::action(Action action) const
{
    return m_actions[std::size_t(action)];
}

// Places the row's children from both ends inwards and gives the title what is left between them.
// It tests isHidden and not isVisible, because every child counts as not visible until the window
// itself is shown, and the first layout must already reserve their room.
void MainWindow::relayoutTitleRow()
{
    if (!m_titleRow)
        return;
    const int rowHeight = m_titleRow->height();
    const auto centred = [rowHeight](QWidget *w, int x) { w->move(x, (rowHeight - w->height()) / 2); };
    int left = 8;
    centred(m_sidebarToggle, left);
    left += m_sidebarToggle->width();
    // The sidebar's controls end 8 px short of the sidebar's right edge, 6 px apart, never over the toggle.
    int controlsWidth = 0;
    // Adds up the widths with a gap between neighbours only: two controls of 28 px give 28 + 6 +
    // 28 = 62.
    for (const auto *control : m_sidebarControls) {
        if (!control->isHidden())
            controlsWidth += (controlsWidth > 0 ? 6 : 0) + control->width();
    }
    const QWidget &sidebar = m_split->sidebar();
    // The sidebar and the title row sit in different branches of the widget tree, so both are
    // mapped to the window and subtracted to get an x within the row.
    const int sidebarRight = sidebar.mapTo(this, QPoint(sidebar.width(), 0)).x() - m_titleRow->mapTo(this, QPoint()).x();
    // With a toggle 28 px wide, left is 36. A sidebar ending at 260 and controls of 62 px give 260
    // - 8 - 62 = 190; a sidebar ending at 80 would give 10, so the controls stay at 42, beside the
    // toggle.
    int controlLeft = std::max(left + 6, sidebarRight - 8 - controlsWidth);
    for (auto *control : m_sidebarControls) {
        if (control->isHidden())
            continue;
        centred(control, controlLeft);
        controlLeft += control->width() + 6;
        // Takes back the gap just added, so left is the right edge of the last control placed.
        // With all of them hidden it stays at the toggle's edge.
        left = controlLeft - 6;
    }
    int right = m_titleRow->width() - 10;
    // Placed from the right edge inwards, so the first in the list ends up rightmost. Afterwards
    // right lies one gap to the left of the resume button, where Back goes if it is showing.
    for (auto *button : {m_info, m_export, m_resume}) {
        right -= button->width();
        centred(button, right);
        right -= 6;
    }
    int titleRight = m_resume->x() - 10;
    if (!m_back->isHidden()) {
        right -= m_back->width();
        centred(m_back, right);
        titleRight = m_back->x() - 10;
    }
    // The title starts over the chat, unless that would run it into the controls on the left.
    const int chatLeft = m_split->chat().mapTo(this, QPoint()).x() - m_titleRow->mapTo(this, QPoint()).x();
    // With the chat starting at 0 and only a 28 px toggle on the left, this is max(12, 46) = 46;
    // with the chat at 260 and the controls ending at 252, it is max(272, 262) = 272.
    const int titleLeft = qMax(chatLeft + 12, left + 10);
    const int titleHeight = m_title->sizeHint().height();
    // In a narrow window the two limits can cross; the width is then 0 rather than negative.
    m_title->setGeometry(titleLeft, (rowHeight - titleHeight) / 2, qMax(0, titleRight - titleLeft), titleHeight);
}

void MainWindow::toggleSidebar()
{
    m_split->toggleSidebar();
}

void MainWindow::goBack()
{
    m_split->goBack();
}

// With Alt held, puts the resume command on the clipboard, or beeps and leaves the clipboard alone
// when the session has none. Otherwise the session goes to the showInTerminal service. Without a
// session on screen nothing happens.
void MainWindow::resumeChat(Qt::KeyboardModifiers modifiers)
{
    const auto shown = m_split->chat().current();
    if (!shown)
        return;
    const auto &[session, project] = *shown;
    if (modifiers & Qt::AltModifier) {
        if (const auto command = ResumeCommand::commandLine(session, project))
            QApplication::clipboard()->setText(*command);
        else
            m_services.beep();
        return;
    }
    m_services.showInTerminal(session, project);
}

// Tints the button and renames its tooltip while the shown session has a live process. An empty
// tint puts the button back to its normal look, also when no session is shown.
void MainWindow::refreshResumeButton()
{
    const auto shown = m_split->chat().current();
    const bool live = shown && TerminalFocus::livePid(shown->first);
    m_resume->setTint(live ? std::optional(Theme::color(ColorRole::Link)) : std::nullopt);
    m_resume->setToolTip(live ? QStringLiteral("Show in Terminal") : QStringLiteral("Resume in Terminal"));
}

void MainWindow::showChatInfo()
{
    if (const auto shown = m_split->chat().current())
        showSessionInfo(this, shown->first, shown->second);
}

namespace {

// The part of a session's id that tells it from the others. An id that ends in a UUID after words of its own
// is that UUID to the user: Codex names a session "rollout-<time>-<uuid>", whose first eight characters are the
// same for every session.
QStringView distinguishingPart(QStringView id)
{
    // A letter or digit right before the UUID prevents a match, so a longer run of hex digits is
    // never cut in the middle; such an id is used whole. The expression is compiled once and kept.
    static const QRegularExpression trailingUuid(
        QStringLiteral("(?:^|[^0-9A-Za-z])([0-9A-Fa-f]{8}(?:-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12})\\z"));
    const auto match = trailingUuid.match(id);
    // The result is a view into the caller's text, which must outlive it.
    return match.hasMatch() ? match.capturedView(1) : id;
}

// The first eight characters of that part, as a file name can hold them: a "/" or a control character stands
// as "-", and no separator is left at either end, where it would double the dash before it or the dot of the
// extension after it ("2024-05-01 12:00" gives "2024-05").
QString shortSessionId(QStringView id)
{
    QString safe;
    for (const QChar c : distinguishingPart(id))
        safe += c == u'/' || c.category() == QChar::Other_Control ? QChar(u'-') : c;
    const auto isSeparator = [](QChar c) { return c == u'-' || c == u'_' || c == u'.' || c.isSpace(); };
    // Leading separators go before the cut, so they use up none of the eight characters:
    // "/ab/cdefghij" becomes "-ab-cdefghij" and then "ab-cdefg". An id made of separators alone
    // gives an empty string.
    qsizetype start = 0;
    while (start < safe.size() && isSeparator(safe[start]))
        ++start;
    QString part = safe.mid(start, 8);
    // The cut itself can leave a separator at the end, so the tail is trimmed after it.
    while (!part.isEmpty() && isSeparator(part.back()))
        part.chop(1);
    return part;
}

} // namespace

// Suggests a file name from the project's folder and the short session id: "~/work/site/" with an
// id starting "1b2c3d4e-" gives "site-1b2c3d4e.md". An empty short id drops the dash too, giving
// "site.md", and a path of slashes alone falls back to "chat".
QString MainWindow::exportFileName(const QString &projectDisplayPath, const QString &sessionId)
{
    QStringView path = projectDisplayPath;
    const bool windows = looksLikeWindowsPath(path);
    // A backslash is a separator only in a Windows path; elsewhere it is an ordinary character of
    // a folder's name and has to stay.
    while (!path.isEmpty() && (path.back() == u'/' || (windows && path.back() == u'\\')))
        path.chop(1);
    QString name = lastComponentOfPath(path);
    // A drive alone ("C:") names no folder.
    if (name.isEmpty() || (windows && name.endsWith(u':')))
        name = QStringLiteral("chat");
    const QString id = shortSessionId(sessionId);
    return (id.isEmpty() ? name : name + u'-' + id) + QStringLiteral(".md");
}

// Writes the text as UTF-8 and returns nothing on success, or the error text to show. QSaveFile
// writes to a temporary file and puts it in place on commit, so a failed export leaves an existing
// file at that path as it was.
std::optional<QString> MainWindow::writeExport(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const auto bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        // Read before the cancel, so the text reported is that of the failed write.
        const auto error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

void MainWindow::exportChat()
{
    const auto shown = m_split->chat().current();
    if (!shown)
        return;
    // Rendered before the dialog opens: an empty chat never asks for a path, and what is written
    // is the chat as it was at the click, even if it changes while the dialog is up.
    const auto text = m_split->chat().exportMarkdown();
    if (text.isEmpty())
        return;
    const auto &[session, project] = *shown;
    const auto path = m_services.askExportPath(exportFileName(project.displayPath(HomeDirectory::path()), session.id()));
    if (path.isEmpty())
        return;
    if (const auto error = writeExport(path, text)) {
        const QFileInfo file(path);
        const auto message = QStringLiteral("Couldn't export to ") + file.fileName();
        const auto informative = file.absolutePath() + QStringLiteral("\n\n") + *error;
        // Shown from the event loop, after this slot has returned, so the strings are captured by
        // value. With the window as context, the call is dropped if the window is destroyed first.
        QTimer::singleShot(0, this, [this, message, informative] { m_services.showError(message, informative); });
    }
}

void MainWindow::showChatFind()
{
    m_split->chat().showFindBar();
}

// With the find bar closed, the first press only opens it; stepping starts with the next press.
// findPrevious works the same way, backwards.
void MainWindow::findNext()
{
    if (!m_split->chat().isFindBarVisible())
        m_split->chat().showFindBar();
    else
        m_split->chat().stepFindMatch(1);
}

void MainWindow::findPrevious()
{
    if (!m_split->chat().isFindBarVisible())
        m_split->chat().showFindBar();
    else
        m_split->chat().stepFindMatch(-1);
}

void MainWindow::showGlobalSearch()
{
    // Made on first use and then kept, so onOpen is set only once and later calls show the same
    // controller.
    if (!m_globalSearch) {
        m_globalSearch = new GlobalSearchController(this, m_services.globalSearch);
        const QPointer<MainWindow> self(this);
        m_globalSearch->onOpen = [self](const GlobalSearchController::Hit &hit) {
            if (!self)
                return;
            // A text match, or a title that shows the query, is found again in the chat.
            const QString query = hit.query.trimmed();
            std::optional<MainSplitView::Reveal> reveal;
            // Any other hit opens its session with no reveal, since its query could not be found
            // again in the chat's text.
            if (hasTwoCharacters(query) && (hit.isContentMatch || hit.title.contains(query, Qt::CaseInsensitive)))
                reveal = MainSplitView::Reveal{query, hit.title};
            self->m_split->show(hit.session, *hit.project, reveal);
        };
    }
    m_globalSearch->show(this);
}

MainWindow::Frame MainWindow::frame() const
{
    return {saveGeometry(), m_split->saveSplitState()};
}

// Both states are binary, while the defaults are written as strings here, hence the Base64;
// restoreFrame decodes them the same way.
void MainWindow::saveFrame(const Frame &frame) const
{
    auto &defaults = UserDefaults::standard();
    defaults.setString(kFrameKey, QString::fromLatin1(frame.geometry.toBase64()));
    defaults.setString(kSplitKey, QString::fromLatin1(frame.split.toBase64()));
}

void MainWindow::restoreFrame()
{
    const auto &defaults = UserDefaults::standard();
    const auto frame = defaults.string(kFrameKey);
    // The first size, centred on the primary screen, is used both when nothing was saved and when
    // Qt rejects the saved geometry.
    if (!frame || !restoreGeometry(QByteArray::fromBase64(frame->toLatin1()))) {
        resize(kFirstSize);
        if (const auto *screen = QApplication::primaryScreen()) {
            auto box = frameGeometry();
            box.moveCenter(screen->availableGeometry().center());
            move(box.topLeft());
        }
    }
    // Read independently of the window geometry, so the saved split still applies when the
    // geometry was missing or rejected.
    if (const auto split = defaults.string(kSplitKey))
        m_split->restoreSplitState(QByteArray::fromBase64(split->toLatin1()));
}

// Lays the title row out again when the sidebar or the widget around the chat moves, changes size,
// or is shown or hidden. It only observes: the event is passed to the base class whatever its
// type, and not consumed here.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_split->sidebar() || watched == m_split->chat().parentWidget()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            relayoutTitleRow();
            break;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Read while the window is up, written once it is gone: each write waits for the disk, which on a loaded
    // machine takes long enough to see a window that no longer answers.
    const Frame closing = frame();
    hide();
    saveFrame(closing);
    event->accept();
    // The main window is the application: closing it quits, whatever other windows are open.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

} // namespace kestrune
