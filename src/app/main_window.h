#pragma once

#include "app/global_search_controller.h"
#include "app/main_split_view.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class QAction;

namespace kestrune {

class HoverButton;
class WindowTitleLabel;

// The one main window: the title row (sidebar toggle, the sidebar's own controls, the title, and the back,
// resume, export and info buttons) over the main split view, and the window's actions that the menus and
// buttons send. Its size, place and split positions are saved; closing it quits. Thread: main only.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    // The window's actions, for the menus.
    enum class Action {
        ToggleSidebar,
        GoBack,
        ResumeChat,
        ShowChatInfo,
        ExportChat,
        ShowChatFind,
        FindNext,
        FindPrevious,
        ShowGlobalSearch,
        JumpToStart,
        JumpToEnd,
    };

    struct Services {
        // The file to export to, asked with the suggested file name; empty when the user cancels.
        std::function<QString(const QString &suggestedName)> askExportPath;
        // A failed export: message and informative text.
        std::function<void(const QString &message, const QString &informative)> showError;
        std::function<void()> beep;
        // Shows the session's running agent in its terminal, or resumes the session in a new one.
        std::function<void(const Agent::Session &, const Agent::Project &)> showInTerminal;
        MainSplitView::Services split;
        GlobalSearchController::Services globalSearch;
    };

    static inline const QString kFrameKey = QStringLiteral("MainWindow");
    static inline const QString kSplitKey = QStringLiteral("MainSplit");
    static constexpr QSize kFirstSize{1100, 700};
    static constexpr int kTitleRowHeight = 38;

    // Takes the panes; they become parts of the split view.
    MainWindow(SidebarPane *sidebar, ChatPane *chat, Services services = {}, QWidget *parent = nullptr);
    ~MainWindow() override;

    [[nodiscard]] MainSplitView &splitView() const { return *m_split; }
    [[nodiscard]] QAction *action(Action action) const;
    [[nodiscard]] HoverButton &backButton() const { return *m_back; }
    [[nodiscard]] HoverButton &resumeButton() const { return *m_resume; }
    [[nodiscard]] WindowTitleLabel &titleLabel() const { return *m_title; }
    [[nodiscard]] QWidget &titleRow() const { return *m_titleRow; }
    [[nodiscard]] const std::vector<QWidget *> &sidebarControls() const { return m_sidebarControls; }
    // The global search panel's controller; null until the panel is first shown.
    [[nodiscard]] GlobalSearchController *globalSearch() const { return m_globalSearch; }

    void toggleSidebar();
    void goBack();
    // Alt held: the resume command goes to the clipboard (a beep when the agent has none).
    void resumeChat(Qt::KeyboardModifiers modifiers);
    void showChatInfo();
    void exportChat();
    void showChatFind();
    void findNext();
    void findPrevious();
    void showGlobalSearch();
    void refreshResumeButton();

    // The window's frame and split positions, as saveFrame() writes them.
    struct Frame {
        QByteArray geometry;
        QByteArray split;
    };
    [[nodiscard]] Frame frame() const;
    // Writes the window's frame and split positions to the user defaults: as they are now, or as they were.
    void saveFrame() const { saveFrame(frame()); }
    void saveFrame(const Frame &frame) const;

    // "<last non-empty component of the display path, else chat>-<first 8 characters of the id>.md", where the
    // id is its trailing UUID when it ends in one, and the 8 characters lose separators at their ends; an id
    // that leaves nothing leaves out its dash too.
    [[nodiscard]] static QString exportFileName(const QString &projectDisplayPath, const QString &sessionId);
    // Writes the text as UTF-8, atomically. The error text on failure.
    [[nodiscard]] static std::optional<QString> writeExport(const QString &path, const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class TitleRow;
    void makeActions();
    void restoreFrame();
    void relayoutTitleRow();

    Services m_services;
    MainSplitView *m_split = nullptr;
    QWidget *m_titleRow = nullptr; // a TitleRow
    WindowTitleLabel *m_title = nullptr;
    HoverButton *m_sidebarToggle = nullptr;
    HoverButton *m_back = nullptr;
    HoverButton *m_resume = nullptr;
    HoverButton *m_export = nullptr;
    HoverButton *m_info = nullptr;
    std::vector<QWidget *> m_sidebarControls;
    std::vector<QAction *> m_actions;
    QPointer<GlobalSearchController> m_globalSearch;
    quint64 m_activityObserver = 0;
    quint64 m_shownObserver = 0;
};

} // namespace kestrune
