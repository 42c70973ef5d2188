#pragma once

#include "model/atomic_counter.h"
#include "search/global_search.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QHBoxLayout;
class QKeyEvent;
class QScrollArea;

namespace kestrune {

class ProjectTokenChip;
class SearchHitCell;

// The global search panel: a floating, frameless box over the main window with a magnifying glass, a row of
// project filter chips and a large query field, and below it the hits, at most seven rows high. Every change of
// the query starts a background run (GlobalSearch::run) stamped with a generation; results come back to the
// main thread and are dropped when a newer query, a reset or a hide has bumped the generation. It closes on
// Escape, when it loses the focus, when the application is deactivated and when a hit is opened.
// One per main window, created on first use. Thread: main only.
class GlobalSearchController final : public QObject {
    Q_OBJECT
public:
    using Hit = GlobalSearch::Hit;

    // What the panel reads; tests replace them.
    struct Services {
        // The loader's published projects; by default DataLoader::shared().
        std::function<std::shared_ptr<const std::vector<Agent::Project>>()> projects;
        // The search index; by default ContentSearchIndex::shared(), opened at the first search.
        std::function<ContentSearchIndex &()> index;
        // The home folder that project paths are shortened by; by default HomeDirectory::path().
        QString home;
        GlobalSearch::RunOptions run;
    };

    static constexpr int kWidth = 640;
    static constexpr int kFieldHeight = 52;
    static constexpr int kEmptyStateHeight = 92;
    static constexpr int kVisibleRows = 7;
    static inline const QString kPlaceholder = QStringLiteral("Search all chats   \u00b7   proj:name to filter by project");
    static inline const QString kTokenPlaceholder = QStringLiteral("Search in these projects");

    explicit GlobalSearchController(QWidget *mainWindow, Services services = {});
    ~GlobalSearchController() override;

    // Called with the hit the user opens, after the panel began to hide.
    std::function<void(const Hit &hit)> onOpen;

    // Resets the query, the chips and the hits, gathers the candidates again and fades the panel in over the
    // window (or the screen), with the query field focused.
    void show(QWidget *over);
    // Stops any running search and fades the panel out; the main window gets the keyboard back if the panel
    // still had it.
    void hide();
    void resetResults();
    void updatePanelHeight();
    // +1 or -1, wrapping at both ends; nothing without hits.
    void moveSelection(int step);
    // The selected hit, or the first when none is selected.
    void openSelected();
    void openRow(int row);
    // A new query: the chips as "proj:" words and the field's text.
    void queryChanged(const QString &effectiveQuery);
    // The typed "proj:NAME " words of the field become chips.
    void convertTypedTokens();
    [[nodiscard]] QString effectiveQuery() const;
    void removeToken(qsizetype index);

    [[nodiscard]] QWidget &panel() const;
    [[nodiscard]] QLineEdit &queryField() const { return *m_queryField; }
    [[nodiscard]] QLabel &emptyLabel() const { return *m_emptyLabel; }
    [[nodiscard]] QScrollArea &results() const { return *m_scroll; }
    [[nodiscard]] const std::vector<Hit> &hits() const { return m_hits; }
    [[nodiscard]] int selectedRow() const { return m_selected; }
    [[nodiscard]] const QStringList &projectTokens() const { return m_projectTokens; }
    [[nodiscard]] std::vector<ProjectTokenChip *> chips() const;
    [[nodiscard]] SearchHitCell *cell(int row) const;
    [[nodiscard]] int queryFieldLeadingOffset() const { return m_projectTokens.isEmpty() ? 0 : 8; }

    // Delivered on the main thread by a run; each does nothing unless generation is still the current one.
    void showProjectListing(std::vector<GlobalSearch::Candidate> candidates, qint64 generation, const QStringList &tokens);
    void showMetadataHits(std::vector<GlobalSearch::Candidate> candidates, qint64 generation);
    void appendContentHits(std::vector<GlobalSearch::ContentMatch> matches, qint64 generation);
    void finishContentPass(qint64 generation, qsizetype unindexed, qsizetype total);

    // The texts of the empty state.
    [[nodiscard]] static QString noProjectsText(const QStringList &tokens);
    [[nodiscard]] static QString finishedText(qsizetype unindexed, qsizetype total);

signals:
    // After the hits or the empty state changed on screen.
    void resultsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Panel;

    void build();
    void layoutPanel();
    void rebuildTokenRow();
    void gatherSessionPairs();
    void runSearch(const GlobalSearch::ParsedQuery &query);
    void reloadRows(int selectedRow);
    void setEmptyState(const std::optional<QString> &text);
    void select(int row);
    [[nodiscard]] bool handleKey(QKeyEvent &event);

    Services m_services;
    QPointer<QWidget> m_mainWindow;
    Panel *m_panel = nullptr;
    QLabel *m_icon = nullptr;
    QWidget *m_tokenRow = nullptr;
    QHBoxLayout *m_tokenLayout = nullptr;
    QLineEdit *m_queryField = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_rows = nullptr;
    QLabel *m_emptyLabel = nullptr;
    std::vector<SearchHitCell *> m_cells;

    QStringList m_projectTokens;
    std::vector<Hit> m_hits;
    int m_selected = -1;
    QString m_currentQueryText;
    const std::shared_ptr<AtomicCounter> m_generation = std::make_shared<AtomicCounter>();
    std::shared_ptr<const std::vector<GlobalSearch::Candidate>> m_sessionPairs;
    std::shared_ptr<const std::vector<QByteArray>> m_metaBlobs;
    int m_transition = 0;
};

} // namespace kestrune
