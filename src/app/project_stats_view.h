#pragma once

#include "model/agent.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace kestrune {

// The project statistics laid over the chat pane when a project row is chosen. For now it shows the
// project's path and how many sessions it holds; charts and costs come with the statistics subsystem.
// Thread: main only.
class ProjectStatsView final : public QWidget {
    Q_OBJECT
public:
    explicit ProjectStatsView(QWidget *parent = nullptr);

    // Called when the user opens a session from the statistics.
    std::function<void(const Agent::Session &, const Agent::Project &)> onOpen;

    void show(const Agent::Project &project);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QLabel *m_summary = nullptr;
};

} // namespace kestrune
