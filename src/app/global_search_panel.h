#pragma once

#include "model/agent.h"

#include <QDialog>

#include <functional>
#include <span>
#include <vector>

class QLineEdit;
class QListWidget;

namespace kestrune {

// The search-all-chats panel. For now it finds sessions by their preview text and project path (name
// matches); the full-text index and its snippets come with the search subsystem. Thread: main only.
class GlobalSearchPanel final : public QDialog {
    Q_OBJECT
public:
    struct Hit {
        Agent::Session session;
        Agent::Project project;
        QString title;
        bool isContentMatch = false;
        QString query; // for a content match the text searched for; empty for a name match
    };
    using ProjectSource = std::function<std::vector<Agent::Project>()>;

    // source absent: the loader's published list.
    explicit GlobalSearchPanel(QWidget *parent, ProjectSource source = {});

    std::function<void(const Hit &)> onOpen;

    // Clears the query, gathers the sessions again and shows the panel over the window with the field focused.
    void showOver(QWidget *window);

    // The query with spaces and tabs trimmed from both ends.
    [[nodiscard]] static QString trimmedQuery(const QString &query);
    // Name matches of the query, at most limit, in list order.
    [[nodiscard]] static std::vector<Hit> nameMatches(std::span<const Agent::Project> projects, const QString &query,
                                                      std::size_t limit);

private:
    void search();
    void open(int row);

    ProjectSource m_source;
    std::vector<Agent::Project> m_projects;
    std::vector<Hit> m_hits;
    QLineEdit *m_query = nullptr;
    QListWidget *m_list = nullptr;
};

} // namespace kestrune
