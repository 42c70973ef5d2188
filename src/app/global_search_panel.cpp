/*
 * Matches sessions without regard to case by project path or preview text and lists them in a
 * dialog. Showing the panel takes a snapshot of the projects from the source, and each change of
 * the query text filters that snapshot again and rebuilds the list. List rows and the hit vector
 * keep the same order, so a row number is enough to find the hit to open.
 */
#include "app/global_search_panel.h"

#include "app/symbols.h"
#include "loading/data_loader.h"
#include "store/home_directory.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace kestrune {
namespace {

// The search runs on the main thread at each text change, so this also bounds how many list items
// one change has to build.
constexpr std::size_t kHitLimit = 200;

} // namespace

GlobalSearchPanel::GlobalSearchPanel(QWidget *parent, ProjectSource source)
    : QDialog(parent), m_source(std::move(source))
{
    if (!m_source)
        m_source = [] { return *DataLoader::shared().projects(); };
    setWindowTitle(QStringLiteral("Search All Chats"));
    m_query = new QLineEdit(this);
    m_query->setPlaceholderText(QStringLiteral("Search all chats"));
    m_query->setClearButtonEnabled(true);
    m_list = new QListWidget(this);
    m_list->setIconSize(QSize(16, 16));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_query);
    layout->addWidget(m_list, 1);
    resize(560, 420);
    connect(m_query, &QLineEdit::textChanged, this, &GlobalSearchPanel::search);
    // Return without a current row opens row 0; with no hits at all, the range check in open()
    // drops the call.
    connect(m_query, &QLineEdit::returnPressed, this, [this] { open(m_list->currentRow() < 0 ? 0 : m_list->currentRow()); });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { open(m_list->row(item)); });
}

QString GlobalSearchPanel::trimmedQuery(const QString &query)
{
    qsizetype begin = 0;
    qsizetype end = query.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(query[begin]))
        ++begin;
    while (end > begin && blank(query[end - 1]))
        --end;
    // For two spaces, "ab" and one space, begin stops at 2 and end at 4, giving "ab". An all-blank
    // query lets begin reach end and gives an empty string.
    return query.mid(begin, end - begin);
}

std::vector<GlobalSearchPanel::Hit> GlobalSearchPanel::nameMatches(std::span<const Agent::Project> projects,
                                                                   const QString &query, std::size_t limit)
{
    std::vector<Hit> hits;
    const auto needle = trimmedQuery(query);
    if (needle.isEmpty())
        return hits;
    for (const auto &project : projects) {
        // A match on the path brings in all sessions of the project, whatever their previews say,
        // until the limit is reached.
        const bool projectMatches = project.path.contains(needle, Qt::CaseInsensitive);
        for (const auto &session : project.sessions) {
            const auto preview = session.previewText().value_or(session.id());
            if (projectMatches || preview.contains(needle, Qt::CaseInsensitive)) {
                hits.push_back(Hit{session, project, preview, false, QString()});
                if (hits.size() >= limit)
                    return hits;
            }
        }
    }
    return hits;
}

void GlobalSearchPanel::showOver(QWidget *window)
{
    m_projects = m_source();
    m_query->clear();
    m_hits.clear();
    m_list->clear();
    // A window of 1000 × 800 at (100, 100) has its centre at (599, 499); less the panel's own
    // (279, 209) this puts the corner at (320, 290).
    if (window)
        move(window->geometry().center() - rect().center());
    show();
    raise();
    activateWindow();
    m_query->setFocus();
}

void GlobalSearchPanel::search()
{
    m_hits = nameMatches(m_projects, m_query->text(), kHitLimit);
    m_list->clear();
    const auto &home = HomeDirectory::path();
    for (const auto &hit : m_hits) {
        auto *item = new QListWidgetItem(QIcon(agentIcon(hit.session.providerType(), 16, devicePixelRatioF())),
                                         hit.title + QStringLiteral("  —  ") + hit.project.displayPath(home));
        m_list->addItem(item);
    }
    if (!m_hits.empty())
        m_list->setCurrentRow(0);
}

void GlobalSearchPanel::open(int row)
{
    if (row < 0 || std::size_t(row) >= m_hits.size())
        return;
    // The hit is copied so that it stays valid if the callback shows the panel again, which clears
    // m_hits.
    const auto hit = m_hits[std::size_t(row)];
    hide();
    if (onOpen)
        onOpen(hit);
}

} // namespace kestrune
