/*
 * Builds a scrolling column of statistics widgets once and refills it from a ProjectStatsLoad.
 * show() stores the project and starts the load, which calls back into render(); that writes the
 * summary into the tiles and charts, hands the rows to fillSessionList() and ends with rendered().
 * While sessions are outstanding the list holds placeholders; the render where loaded reaches
 * total swaps in real rows and sets m_listIsFinal. m_rowSessions runs parallel to those rows, so
 * setNothingOpens() can find one by its key. The tile grid works apart from the load: a resize
 * filter on the tile area picks its column count.
 */
#include "app/project_stats_view.h"

#include "app/activity_heatmap_view.h"
#include "app/daily_cost_view.h"
#include "app/elided_label.h"
#include "app/hover_button.h"
#include "app/model_share_view.h"
#include "app/ranked_bars_view.h"
#include "app/session_stats_row.h"
#include "app/stat_tile.h"
#include "app/stats_style.h"
#include "app/theme.h"
#include "model/recorded_path.h"
#include "platform/workspace.h"
#include "stats/chart_geometry.h"
#include "store/home_directory.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrune {

namespace {

constexpr int kSpacing = 8;
constexpr int kSectionGap = 22;
constexpr int kTileSpacing = 10;
constexpr int kMinimumTileWidth = 130;
// build() sets this on the fifth tile, and render() sets it again with the unpriced models
// appended, so it has to read well both alone and before a comma.
const QString kCostToolTip = QStringLiteral("Approximate: tokens at list prices");

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(StatsStyle::font(13, QFont::DemiBold));
    return label;
}

} // namespace

ProjectStatsView::ProjectStatsView(QWidget *parent, std::shared_ptr<Workspace> workspace, ProjectStatsLoad::Compute compute)
    : QWidget(parent), m_workspace(std::move(workspace))
{
    // revealProject() dereferences m_workspace without a check, so a caller that passes none gets
    // the desktop one here.
    if (!m_workspace)
        m_workspace = std::make_shared<DesktopWorkspace>([] { QApplication::beep(); });
    // The callback writes through widget pointers that build() fills in afterwards. That order
    // holds because start() is called only from show(), which cannot run before the constructor is
    // done.
    m_load = std::make_unique<ProjectStatsLoad>(
        [this](const ProjectStatsSummary &summary, qsizetype loaded, qsizetype total) { render(summary, loaded, total); },
        std::move(compute));
    build();
}

ProjectStatsView::~ProjectStatsView()
{
    // The load renders into the views: it ends before they go.
    m_load.reset();
}

// The tiles share what the gaps leave over. At 830 wide, (830 - 5 * 10) / 6 is exactly 130, so six
// fit in a row; at 829 it is 129.83 and the answer is 3. The threshold lies below
// kMaxContentWidth, so the capped column can still reach six.
int ProjectStatsView::tileColumnsForWidth(int width)
{
    return double(width - (kTileCount - 1) * kTileSpacing) / kTileCount >= kMinimumTileWidth ? kTileCount : kTileCount / 2;
}

void ProjectStatsView::build()
{
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view paints the background: the scroll area and its content stay clear.
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);

    // Has no parent yet: the scroll area takes ownership in setWidget() at the end.
    auto *document = new QWidget;
    document->setAutoFillBackground(false);
    auto *centring = new QHBoxLayout(document);
    centring->setContentsMargins(28, 52, 28, 28);
    centring->setSpacing(0);
    auto *columnWidget = new QWidget(document);
    columnWidget->setMaximumWidth(kMaxContentWidth);
    columnWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centring->addStretch(1);
    // The large stretch factor gives the column nearly all the width until it meets its maximum;
    // the two outer stretches then share the rest. With 1144 available, the column gets 860 and
    // each side 142.
    centring->addWidget(columnWidget, 1000);
    centring->addStretch(1);
    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);

    m_title = new ElidedLabel(QString(), Qt::ElideRight, columnWidget);
    m_title->setFont(StatsStyle::font(22, QFont::DemiBold));
    auto *reveal = new HoverButton(QStringLiteral("arrow.right.circle.fill"), QStringLiteral("Show in File Manager"),
                                   columnWidget);
    connect(reveal, &QAbstractButton::clicked, this, &ProjectStatsView::revealProject);
    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(m_title);
    header->addWidget(reveal);
    header->addStretch(1);
    column->addLayout(header);

    m_path = new ElidedLabel(QString(), Qt::ElideMiddle, columnWidget);
    m_path->setColorRole(ColorRole::SecondaryLabel);
    m_path->setFont(StatsStyle::font(13));
    column->addWidget(m_path);
    m_progress = new ElidedLabel(QString(), Qt::ElideRight, columnWidget);
    m_progress->setColorRole(ColorRole::TertiaryLabel);
    m_progress->setFont(StatsStyle::font(11));
    column->addWidget(m_progress);
    // The layout already puts kSpacing between two widgets and does not count a spacer as one, so
    // the gap comes to 8 + 14 = 22, which is kSectionGap.
    column->addSpacing(kSectionGap - kSpacing);

    m_tileArea = new QWidget(columnWidget);
    auto *tileRows = new QVBoxLayout(m_tileArea);
    tileRows->setContentsMargins(0, 0, 0, 0);
    tileRows->setSpacing(kTileSpacing);
    // Both row containers are made once and kept; setTileColumns() only moves tiles between them
    // and hides the second.
    for (size_t i = 0; i < m_tileRows.size(); ++i) {
        m_tileRowWidgets[i] = new QWidget(m_tileArea);
        m_tileRows[i] = new QHBoxLayout(m_tileRowWidgets[i]);
        m_tileRows[i]->setContentsMargins(0, 0, 0, 0);
        m_tileRows[i]->setSpacing(kTileSpacing);
        tileRows->addWidget(m_tileRowWidgets[i]);
    }
    for (auto &tile : m_tiles)
        tile = new StatTile(m_tileArea);
    m_tiles[4]->setToolTip(kCostToolTip);
    // m_tileColumns is still 0, so this call passes the early return and puts the tiles into a
    // layout for the first time.
    setTileColumns(kTileCount);
    m_tileArea->installEventFilter(this);
    column->addWidget(m_tileArea);
    column->addSpacing(kSectionGap - kSpacing);

    m_activity = heading(QStringLiteral("Activity"), columnWidget);
    column->addWidget(m_activity);
    m_heatmap = new ActivityHeatmapView(columnWidget);
    column->addWidget(m_heatmap);
    column->addSpacing(kSectionGap - kSpacing);

    column->addWidget(heading(QStringLiteral("Cost per day · last ") + QString::number(ChartGeometry::DailyCost::kWindowDays)
                                  + QStringLiteral(" days"),
                              columnWidget));
    m_costChart = new DailyCostView(columnWidget);
    column->addWidget(m_costChart);
    column->addSpacing(kSectionGap - kSpacing);

    column->addWidget(heading(QStringLiteral("Models"), columnWidget));
    m_modelShare = new ModelShareView(columnWidget);
    column->addWidget(m_modelShare);
    column->addSpacing(kSectionGap - kSpacing);

    m_skills = new RankedBarsView(columnWidget);
    m_skills->setEmptyText(QStringLiteral("No skills used"));
    m_mcp = new RankedBarsView(columnWidget);
    m_mcp->setEmptyText(QStringLiteral("No MCP calls"));
    auto *barsRow = new QHBoxLayout;
    barsRow->setSpacing(24);
    // Two columns of equal width. The stretch below each view keeps the shorter list at the top
    // when the other one is taller.
    for (const auto &[title, view] : {std::pair{QStringLiteral("Skills"), m_skills}, std::pair{QStringLiteral("MCP servers"), m_mcp}}) {
        auto *titled = new QVBoxLayout;
        titled->setSpacing(8);
        titled->addWidget(heading(title, columnWidget));
        titled->addWidget(view);
        titled->addStretch(1);
        barsRow->addLayout(titled, 1);
    }
    column->addLayout(barsRow);
    column->addSpacing(kSectionGap - kSpacing);

    column->addWidget(heading(QStringLiteral("Sessions by cost"), columnWidget));
    auto *listWidget = new QWidget(columnWidget);
    m_sessionList = new QVBoxLayout(listWidget);
    m_sessionList->setContentsMargins(0, 0, 0, 0);
    m_sessionList->setSpacing(2);
    column->addWidget(listWidget);
    column->addStretch(1);

    m_scroll->setWidget(document);
    // setWidget() turns autoFillBackground on for the widget it is given, so it has to be switched
    // off again after that call; otherwise the document would cover the background painted by this
    // view.
    document->setAutoFillBackground(false);
    columnWidget->setAutoFillBackground(false);
}

void ProjectStatsView::paintEvent(QPaintEvent *)
{
    // An overlay: it hides the chat under it.
    QPainter(this).fillRect(rect(), Theme::color(ColorRole::ContentBackground, palette()));
}

// Watches the tile area rather than the view itself, because the column's margins and maximum
// width decide how much room the tiles get. The event is only observed and goes on to the base
// class.
bool ProjectStatsView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tileArea && event->type() == QEvent::Resize) {
        const int width = m_tileArea->width();
        const int columns = tileColumnsForWidth(width);
        // Never during the layout pass that reported the width: the change is queued.
        if (width > 0 && columns != m_tileColumns) {
            // Several resizes can queue the same change before the first one runs;
            // setTileColumns() returns early for the repeats.
            QTimer::singleShot(0, this, [self = QPointer(this), columns] {
                if (self)
                    self->setTileColumns(columns);
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Deals the tiles out to the two rows again. With 6 columns all go into the first row; with 3,
// tiles 0 to 2 go there and 3 to 5 into the second.
void ProjectStatsView::setTileColumns(int columns)
{
    if (columns == m_tileColumns)
        return;
    m_tileColumns = columns;
    // Each tile is taken out of both rows, since its present row is not tracked and removing a
    // widget a layout does not hold does nothing. Adding them back in index order then keeps the
    // figures in sequence.
    for (StatTile *tile : m_tiles) {
        m_tileRows[0]->removeWidget(tile);
        m_tileRows[1]->removeWidget(tile);
    }
    for (int i = 0; i < kTileCount; ++i) {
        const size_t row = i < std::min(columns, kTileCount) ? 0 : 1;
        m_tileRows[row]->addWidget(m_tiles[size_t(i)], 1);
        // A tile that changes rows gets that row's widget as its parent, and Qt hides a widget
        // when its parent changes.
        m_tiles[size_t(i)]->QWidget::show();
    }
    m_tileRowWidgets[1]->setVisible(columns < kTileCount);
}

// Hides QWidget::show() by name and does not make the view visible; that is left to the caller.
// The previous project's figures and rows stay in the widgets until the new load first renders.
void ProjectStatsView::show(const Agent::Project &project)
{
    m_project = project;
    m_title->setText(lastComponentOfPath(project.path));
    m_path->setText(project.displayPath(HomeDirectory::path()));
    m_scroll->verticalScrollBar()->setValue(0);
    m_load->start(project);
}

void ProjectStatsView::revealProject()
{
    // Before the first show() there is no project, and a click does nothing.
    if (m_project)
        revealInFileManager(m_project->path, HomeDirectory::path(), *m_workspace);
}

QString ProjectStatsView::progressText() const
{
    return m_progress->text();
}

QString ProjectStatsView::activityText() const
{
    return m_activity->text();
}

// Reads the rows from the layout, in display order. The pointers last only until
// clearSessionList() runs, which a later render can cause.
std::vector<SessionStatsRow *> ProjectStatsView::sessionRows() const
{
    std::vector<SessionStatsRow *> rows;
    for (int i = 0; i < m_sessionList->count(); ++i) {
        if (auto *row = qobject_cast<SessionStatsRow *>(m_sessionList->itemAt(i)->widget()))
            rows.push_back(row);
    }
    return rows;
}

// Runs for partial and complete summaries alike, each time replacing the contents of the widgets
// rather than adding to them. The signal comes last, so its receivers see all widgets already
// updated.
void ProjectStatsView::render(const ProjectStatsSummary &summary, qsizetype loaded, qsizetype total)
{
    m_progress->setText(loaded < total ? QStringLiteral("Reading %1 of %2 sessions…").arg(loaded).arg(total)
                                       : summary.summaryLine());
    // Figures and tiles are matched by index, so the order of tileFigures() is the order on
    // screen, and index 4 must remain the cost for the tool tip below to fit.
    const auto figures = summary.tileFigures(total);
    for (size_t i = 0; i < m_tiles.size(); ++i) {
        m_tiles[i]->setNumber(figures[i].first);
        m_tiles[i]->setCaption(figures[i].second);
    }
    const QString unpriced = unpricedText(summary.unpricedModels());
    m_tiles[4]->setToolTip(kCostToolTip + (unpriced.isEmpty() ? QString() : QStringLiteral(", ") + unpriced));
    const qint64 streak = summary.longestStreak();
    // A streak of 0 or 1 day is not mentioned, which also means the text never needs a singular
    // "day".
    m_activity->setText(streak < 2 ? QStringLiteral("Activity")
                                   : QStringLiteral("Activity · longest streak ") + QString::number(streak) + QStringLiteral(" days"));

    // The heat map's colour levels depend on how message counts are spread over the days, so the
    // thresholds are worked out anew from each summary.
    std::vector<qint64> counts;
    counts.reserve(summary.days().size());
    for (const auto &[day, stats] : summary.days())
        counts.push_back(stats.messages);
    m_heatmap->setDays(summary.days());
    m_heatmap->setLevels(ChartGeometry::Heatmap::levelThresholds(counts));
    m_heatmap->update();
    m_costChart->setDays(summary.days());
    m_costChart->update();
    m_modelShare->setModels(summary.models());
    m_modelShare->update();
    m_skills->setItems(summary.skillItems());
    m_mcp->setItems(summary.mcpItems());
    fillSessionList(summary, loaded, total);
    emit rendered(loaded, total);
}

void ProjectStatsView::clearSessionList()
{
    // takeAt() hands over the layout item, and deleting that item does not delete its widget, so
    // both are deleted here.
    while (QLayoutItem *item = m_sessionList->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The keys go with the rows; leftovers would shift the indices that setNothingOpens() relies
    // on.
    m_rowSessions.clear();
}

// Does nothing while placeholders are shown, because they stand for no particular session. A
// session outside the listed ones matches no key and changes nothing.
void ProjectStatsView::setNothingOpens(const Agent::Session &session)
{
    if (!m_listIsFinal)
        return;
    const auto rows = sessionRows();
    for (size_t i = 0; i < rows.size() && i < m_rowSessions.size(); ++i) {
        if (m_rowSessions[i] == session.key())
            rows[i]->setUnavailable(kTranscriptGoneToolTip);
    }
}

// Real rows wait for the last session, since the ranking by cost can still change until then. The
// final pass always rebuilds the list, even if the previous one was final too.
void ProjectStatsView::fillSessionList(const ProjectStatsSummary &summary, qsizetype loaded, qsizetype total)
{
    // A project of 30 sessions gets 12 rows, one of 5 gets 5. The same number is used for
    // placeholders and real rows, so the list keeps its length when they are exchanged.
    const qsizetype shown = std::min<qsizetype>(total, kListedSessions);
    auto *parent = m_sessionList->parentWidget();
    if (loaded < total) {
        // The placeholders stay while they are the right number.
        if (!m_listIsFinal && m_sessionList->count() == shown)
            return;
        clearSessionList();
        for (qsizetype i = 0; i < shown; ++i)
            m_sessionList->addWidget(SessionStatsRow::placeholder(parent));
        m_listIsFinal = false;
        return;
    }
    clearSessionList();
    const auto sessions = summary.sessionsByCost();
    // The second bound covers a summary that holds fewer sessions than total announced.
    for (qsizetype i = 0; i < shown && i < qsizetype(sessions.size()); ++i) {
        const SessionStats &stats = *sessions[size_t(i)].stats;
        const Agent::Session &session = stats.session;
        const QString date = session.dateLabel();
        QString detail = date + QStringLiteral(" · ") + QString::number(stats.messages) + QStringLiteral(" messages · ")
            + Agent::displayName(session.providerType());
        // A cost of $0.00 says nothing until it says which models have no price.
        if (const QString unpriced = unpricedText(QStringList(stats.unpricedModels.cbegin(), stats.unpricedModels.cend()));
            !unpriced.isEmpty())
            detail += QStringLiteral(" · ") + unpriced;
        // A session without preview text is titled with its date, which then also opens the detail
        // line.
        auto *row = new SessionStatsRow(session.previewText().value_or(date), detail, dollars(sessions[size_t(i)].cost), parent);
        // A session whose own transcript is gone would open an error: its earliest sub-agent's stands in.
        using RowOpens = ProjectStatsLoad::RowOpens;
        const RowOpens opens = m_load->rowOpens(session);
        if (opens == RowOpens::Nothing) {
            row->setUnavailable(kTranscriptGoneToolTip);
        } else {
            if (opens == RowOpens::EarliestSubagent)
                row->setToolTip(kEarliestSubagentToolTip);
            // The session is captured by copy because the summary it comes from belongs to the
            // caller. What the click opens was settled when the row was made, but the callback and
            // the project are looked up at the click, so onOpen may be assigned after the rows
            // exist.
            row->onClick = [self = QPointer(this), session, opens] {
                if (!self || !self->m_project)
                    return;
                const auto &open = opens == RowOpens::Session ? self->onOpen : self->onOpenEarliestSubagent;
                if (open)
                    open(session, *self->m_project);
            };
        }
        m_sessionList->addWidget(row);
        // Exactly one key per added row, in the same order, keeps row i and m_rowSessions[i]
        // together.
        m_rowSessions.push_back(session.key());
    }
    m_listIsFinal = true;
}

} // namespace kestrune
