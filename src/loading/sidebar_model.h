#pragma once

#include "loading/sidebar_data_source.h"

#include <QAbstractItemModel>

#include <memory>
#include <vector>

namespace kestrune {

// The rows one sidebar list shows, as an item model for a tree view: the projects with their sessions, or
// the recent sessions. sync() brings the rows in line with the data source's filtered list through
// row removes, moves, inserts and data changes, never a reset, so the view keeps its selection, expansion
// and scroll position, and a refresh that changes one session touches only that session's rows.
// Thread: main only.
class SidebarModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    using Mode = SidebarDataSource::Mode;

    // Beyond this many rows out of order in one list, sync() reorders it in one layout change.
    static constexpr int kMaxRowMoves = 64;

    explicit SidebarModel(Mode mode, QObject *parent = nullptr);
    ~SidebarModel() override;

    [[nodiscard]] Mode mode() const { return m_mode; }

    // Takes the data source's list of this mode (its last reload) and every shown project's visible sessions.
    void sync(const SidebarDataSource &source);

    // The node of a project row (projects mode, top level); null for any other index.
    [[nodiscard]] const ProjectNode *projectNode(const QModelIndex &index) const;
    // The node of a session row; null for any other index.
    [[nodiscard]] const SessionNode *sessionNode(const QModelIndex &index) const;
    // Shown projects whose sessions are still being read (their rows show a spinner).
    [[nodiscard]] int loadingProjectCount() const { return m_loadingProjects; }

    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex &child) const override;
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    struct ShownProject;

    void syncProjects(const SidebarDataSource &source);
    void syncSessions(std::vector<std::shared_ptr<SessionNode>> &shown,
                      const std::vector<std::shared_ptr<SessionNode>> &target, const QModelIndex &parent,
                      ShownProject *owner);
    void renumberProjects();
    template<typename Shown, typename Target, typename Ops>
    void applyRows(std::vector<Shown> &shown, const std::vector<Target> &target, const std::vector<int> &match,
                   const QModelIndex &parent, void *parentPointer, Ops &ops);

    Mode m_mode;
    std::vector<std::unique_ptr<ShownProject>> m_projects;   // projects mode
    std::vector<std::shared_ptr<SessionNode>> m_sessions;    // recents mode
    int m_loadingProjects = 0;
};

} // namespace kestrune
