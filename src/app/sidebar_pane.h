#pragma once

#include "model/agent.h"
#include "model/session_key.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace kestrune {

// The left pane: projects and sessions. The main split view talks to the sidebar only through this, so
// the sidebar can be replaced without touching the window. Thread: main only.
class SidebarPane : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // A click on a session row, or a selection the split view asked for.
    std::function<void(const Agent::Session &, const Agent::Project &)> onSessionSelected;
    // A click on a project row.
    std::function<void(const Agent::Project &)> onProjectSelected;
    // A click on the session or project row that is selected already. It changes no selection, so neither
    // callback above reports it; what the row stands for may have left the screen since it was chosen (a
    // search hit, a statistics row or a switch of lists may keep a row selected that the chat does not show).
    std::function<void(const Agent::Session &, const Agent::Project &)> onSelectedSessionClicked;
    std::function<void(const Agent::Project &)> onSelectedProjectClicked;

    // Selects the session's row and reports it through onSessionSelected when the selection changes;
    // false when no row shows the session. A row that is already selected reports nothing.
    virtual bool select(const SessionKey &key) = 0;
    // Clears every selection without calling back.
    virtual void clearSelectionSilently() = 0;
    // Selects the project's row, when the list shows one, without calling back.
    virtual void selectProjectSilently(const QString &projectPath) = 0;
    // The sidebar's own title-bar controls, made as children of parent, in the order they stand.
    [[nodiscard]] virtual std::vector<QWidget *> makeTitlebarControls(QWidget *parent) = 0;
    // Whether the first full load has shown its final list (tools wait for it).
    [[nodiscard]] virtual bool hasFinishedFirstLoad() const = 0;

signals:
    void firstLoadFinished();
    // The first session or project row has been painted.
    void firstRowPainted();
};

} // namespace kestrune
