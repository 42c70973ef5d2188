/*
 * Stands in for the sidebar and the chat without any real widgets' work, so that code which
 * connects the two can be tested. The sidebar keeps a selection and reports changes through the
 * callbacks of its base class, while its silent methods change the selection without a report. The
 * chat mostly records what it is asked to do and answers from fields that a test can set
 * beforehand.
 */
#pragma once

#include "app/chat_pane.h"
#include "app/sidebar_pane.h"
#include "model/agent.h"

#include <QDir>

#include <memory>

#include <optional>
#include <utility>
#include <vector>

namespace kestrune::testing {

// A session of a kind in a file, with a project at path.
inline std::pair<Agent::Session, Agent::Project> makePair(const QString &id, const QString &file,
                                                          const QString &projectPath,
                                                          Agent::ProviderType type = Agent::ProviderType::Claude)
{
    // The project lists the same session that is returned beside it, so the pair is consistent for
    // code that looks the session up in its project.
    Agent::Session session(QStringLiteral("preview of ") + id, id, file, QStringLiteral("project"), Date(1000), type);
    Agent::Project project(QStringLiteral("project"), projectPath, nullptr, {session}, true);
    return {session, project};
}

// A sidebar of fixed rows that behaves as the real one does: selecting the row that is already selected
// reports nothing, and a click on it reports that it was clicked again.
class FakeSidebar final : public SidebarPane {
public:
    std::vector<std::pair<Agent::Session, Agent::Project>> rows;
    std::optional<SessionKey> selected;
    // At most one of selected and selectedProject is set by the methods here: whichever sets one
    // resets the other.
    std::optional<QString> selectedProject;
    int silentClears = 0;

    bool select(const SessionKey &key) override
    {
        for (const auto &[session, project] : rows) {
            if (session.key() != key)
                continue;
            // True means that the row exists, not that anything changed: a key already selected
            // gives true without a report, and an unknown key gives false and leaves the selection
            // alone.
            if (selected != key) {
                selected = key;
                selectedProject.reset();
                if (onSessionSelected)
                    onSessionSelected(session, project);
            }
            return true;
        }
        return false;
    }
    // A user's click on a row.
    void click(std::size_t row)
    {
        // The row must be a valid index into rows. Unlike select, a click on the selected row is
        // reported, but through a callback of its own; other rows need onSessionSelected to be
        // set.
        if (selected == rows[row].first.key()) {
            if (onSelectedSessionClicked)
                onSelectedSessionClicked(rows[row].first, rows[row].second);
            return;
        }
        selected = rows[row].first.key();
        selectedProject.reset();
        onSessionSelected(rows[row].first, rows[row].second);
    }
    // A user's click on a project's row.
    void clickProject(const Agent::Project &project)
    {
        // Projects are compared by path alone, so a different object with the same path counts as
        // a second click.
        if (selectedProject == project.path) {
            if (onSelectedProjectClicked)
                onSelectedProjectClicked(project);
            return;
        }
        selected.reset();
        selectedProject = project.path;
        onProjectSelected(project);
    }
    void clearSelectionSilently() override
    {
        selected.reset();
        selectedProject.reset();
        // Counts calls, including those that find nothing selected.
        ++silentClears;
    }
    void selectProjectSilently(const QString &projectPath) override
    {
        selected.reset();
        selectedProject = projectPath;
    }
    std::vector<QWidget *> makeTitlebarControls(QWidget *) override { return {}; }
    bool hasFinishedFirstLoad() const override { return true; }
};

class FakeChat final : public ChatPane {
public:
    std::optional<Shown> shown;
    std::shared_ptr<const std::vector<ChatMessage>> messages;
    std::vector<SessionKey> shows;
    std::optional<std::pair<SessionKey, RowAnchor>> pendingAnchor;
    std::optional<SessionKey> pendingMatch;
    std::optional<QString> revealed;
    // Given as the current anchor whether or not a chat is shown; a test changes it to imitate
    // scrolling.
    RowAnchor anchorNow{7, 0.25};
    QString markdown = QStringLiteral("# chat\n");
    bool findBarVisible = false;
    std::vector<int> findSteps;
    int typographyChanges = 0;

    void show(const Agent::Session &session, const Agent::Project &project) override
    {
        shown = Shown{session, project};
        // Showing the same session twice adds two entries, so a test can tell a repeated show from
        // a single one.
        shows.push_back(session.key());
    }
    std::optional<Shown> current() const override { return shown; }
    std::shared_ptr<const std::vector<ChatMessage>> shownMessages() const override { return messages; }
    // Without a shown chat the result is a null string, whatever markdown holds.
    QString exportMarkdown() const override { return shown ? markdown : QString(); }
    std::optional<RowAnchor> captureAnchor() const override { return anchorNow; }
    void setPendingAnchor(const SessionKey &key, RowAnchor anchor) override { pendingAnchor = {key, anchor}; }
    // Keeps only the key; the test for the message is dropped and never run here.
    void setPendingRowMatch(const SessionKey &key, MessageTest) override { pendingMatch = key; }
    void reveal(const QString &query, const std::optional<QString> &, const Agent::Session &) override
    {
        revealed = query;
    }
    void typographyDidChange() override { ++typographyChanges; }
    void showFindBar() override { findBarVisible = true; }
    bool isFindBarVisible() const override { return findBarVisible; }
    void stepFindMatch(int step) override { findSteps.push_back(step); }
    void jumpToStart() override {}
    void jumpToEnd() override {}
    [[nodiscard]] std::optional<SessionKey> shownKey() const
    {
        return shown ? std::optional(shown->first.key()) : std::nullopt;
    }
};

} // namespace kestrune::testing
