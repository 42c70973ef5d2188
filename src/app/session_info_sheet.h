#pragma once

#include "model/agent.h"
#include "stats/usage_series.h"

#include <QDialog>
#include <QHash>

#include <memory>
#include <optional>

class QGridLayout;

namespace kestrune {

class UsageChartView;
class Workspace;

// The "Chat Info" sheet of one session, window-modal over its parent: the session's identity at once (id,
// agent, project with a reveal button, file, size, date), and its figures (messages, tokens, cache, cost,
// models, responses not from a model, start and span, sub-agents) and usage chart once its transcript has
// been read in the background. Closing it does not stop the read; its result is then dropped.
// Thread: main only.
class SessionInfoSheet final : public QDialog {
    Q_OBJECT
public:
    SessionInfoSheet(Agent::Session session, Agent::Project project, QWidget *parent = nullptr,
                     std::shared_ptr<Workspace> workspace = nullptr);

    // The value shown in the row with the title; nothing for a missing row or one still loading.
    [[nodiscard]] std::optional<QString> value(const QString &title) const;
    [[nodiscard]] bool hasRow(const QString &title) const;
    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    [[nodiscard]] UsageChartView &chart() const { return *m_chart; }
    // Shows the folder the session ran in (as its transcript recorded it), else the project's.
    void revealProject();

signals:
    void loaded();

private:
    class PendingValue;
    class SelectableValue;

    void addRow(const QString &title, QWidget *value);
    void addTextRow(const QString &title, const QString &value, bool monospaced, bool selectable);
    void startLoading();
    void apply(const QHash<QString, QString> &rows, UsageSeries series, std::optional<QString> workingDirectory);

    Agent::Session m_session;
    Agent::Project m_project;
    std::shared_ptr<Workspace> m_workspace;
    QGridLayout *m_grid = nullptr;
    UsageChartView *m_chart = nullptr;
    QHash<QString, QWidget *> m_values;
    QHash<QString, PendingValue *> m_pending;
    std::optional<QString> m_workingDirectory;
    bool m_loaded = false;
};

// Opens the sheet for the session over parent.
void showSessionInfo(QWidget *parent, const Agent::Session &session, const Agent::Project &project);

} // namespace kestrune
