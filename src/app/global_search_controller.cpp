/*
 * Runs the floating search panel: a query field with project tokens, a list of hits and a line of
 * text for when there are none. An edit turns typed tokens into chips, joins chips and text into
 * one query and starts a run on a background pool; its results return to the main thread in parts.
 * A shared generation counter ties these steps together: a new query, a reset, hiding and
 * destruction all bump it, and results with an older number are dropped. Whoever changes m_hits
 * must then set the empty state, reload the rows and update the panel height, in that order.
 */
#include "app/global_search_controller.h"

#include "app/project_token_chip.h"
#include "app/search_hit_cell.h"
#include "app/symbols.h"
#include "app/theme.h"
#include "app/window_keys_back.h"
#include "base/main_thread.h"
#include "base/pool_task.h"
#include "base/process_pool.h"
#include "loading/data_loader.h"
#include "model/text_helpers.h"
#include "store/home_directory.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>

namespace kestrune {

namespace {

constexpr int kIconLeading = 16;
constexpr int kIconTop = 15;
constexpr int kIconSize = 22;
constexpr int kTrailing = 16;
constexpr int kCornerRadius = 12;
constexpr int kShowMilliseconds = 160;
constexpr int kHideMilliseconds = 120;
constexpr int kSlide = 8;

// Runs wait for their scans on another pool, so they never take the threads their scans need.
QThreadPool &runPool()
{
    // The pool is created at the first search and shared by later ones.
    static QThreadPool &pool = makeProcessPool(QStringLiteral("kestrune.globalSearch"), 4);
    return pool;
}

// A token is taken only once the white space after it is typed.
const std::optional<QRegularExpression> &projectTokenPattern()
{
    static const std::optional<QRegularExpression> pattern = []() -> std::optional<QRegularExpression> {
        // The captured name ends at white space, which must be present: "proj:kes" does not match
        // yet, "proj:kes " captures "kes". The leading group keeps "myproj:kes " from matching.
        QRegularExpression expression(QStringLiteral(R"((?:^|\s)(?:proj|project):(\S+)\s)"),
                                      QRegularExpression::CaseInsensitiveOption);
        if (!expression.isValid())
            return std::nullopt;
        return expression;
    }();
    return pattern;
}

QString trimmedOfBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // Both loops stop when the ends meet, so a text of only blanks gives an empty string. Just
    // spaces and tabs are removed.
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

// The floating window: frameless, rounded, above the main window; it tells the controller when it stops being
// the active window.
class GlobalSearchController::Panel final : public QWidget {
public:
    Panel(GlobalSearchController &controller, QWidget *parent)
        : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_controller(controller)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setObjectName(QStringLiteral("GlobalSearchPanel"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette &colors = palette();
        painter.setPen(QPen(Theme::color(ColorRole::Separator, colors), 1));
        painter.setBrush(colors.color(QPalette::Window));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    }

    void resizeEvent(QResizeEvent *) override
    {
        // The rows reach the bottom edge: the mask keeps the corners round at any height.
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
        m_controller.layoutPanel();
    }

    void changeEvent(QEvent *event) override
    {
        QWidget::changeEvent(event);
        // Hiding the panel changes its activation too, hence the check that it is still visible.
        if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
            m_controller.hide();
    }

private:
    GlobalSearchController &m_controller;
};

GlobalSearchController::GlobalSearchController(QWidget *mainWindow, Services services)
    : QObject(mainWindow), m_services(std::move(services)), m_mainWindow(mainWindow)
{
    // Services that the caller left out get the shared ones, so the rest of the class can call
    // them without checking.
    if (!m_services.projects)
        m_services.projects = [] { return DataLoader::shared().projects(); };
    if (!m_services.index)
        m_services.index = []() -> ContentSearchIndex & { return ContentSearchIndex::shared(); };
    if (m_services.home.isEmpty())
        m_services.home = HomeDirectory::path();
    build();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && m_panel->isVisible())
            hide();
    });
}

GlobalSearchController::~GlobalSearchController()
{
    // A run may still be working on the pool. It holds the counter itself, so after this bump it
    // sees that it is out of date even though the controller is gone.
    m_generation->bump();
    // The panel is a child of the main window, not of the controller, but refers back to the
    // controller and must not outlive it.
    delete m_panel;
}

QWidget &GlobalSearchController::panel() const
{
    return *m_panel;
}

void GlobalSearchController::build()
{
    m_panel = new Panel(*this, m_mainWindow);
    giveKeysBackOnClose(*m_panel);
    // The panel is still hidden, so Qt holds back its resize event until it is shown. An immediate
    // one would call layoutPanel before the widgets below exist.
    m_panel->resize(kWidth, kFieldHeight);

    m_icon = new QLabel(m_panel);
    m_icon->setAccessibleName(QStringLiteral("Search"));
    m_icon->setPixmap(Symbols::pixmap(QStringLiteral("magnifyingglass"),
                                      Theme::color(ColorRole::SecondaryLabel, m_panel->palette()), kIconSize,
                                      m_panel->devicePixelRatioF()));

    m_tokenRow = new QWidget(m_panel);
    m_tokenLayout = new QHBoxLayout(m_tokenRow);
    m_tokenLayout->setContentsMargins(0, 0, 0, 0);
    m_tokenLayout->setSpacing(6);

    m_queryField = new QLineEdit(m_panel);
    m_queryField->setFrame(false);
    QFont font = QApplication::font();
    font.setPixelSize(19);
    font.setWeight(QFont::Light);
    m_queryField->setFont(font);
    m_queryField->setPlaceholderText(kPlaceholder);
    m_queryField->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_queryField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    m_queryField->installEventFilter(this);
    // textEdited reports only the user's edits. The setText in convertTypedTokens and the clear in
    // show therefore start no search.
    connect(m_queryField, &QLineEdit::textEdited, this, [this] {
        convertTypedTokens();
        queryChanged(effectiveQuery());
    });

    m_scroll = new QScrollArea(m_panel);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_rows = new QWidget;
    m_rows->setAutoFillBackground(false);
    m_scroll->setWidget(m_rows);
    m_scroll->hide();

    m_emptyLabel = new QLabel(m_panel);
    QFont labelFont = QApplication::font();
    labelFont.setPixelSize(13);
    m_emptyLabel->setFont(labelFont);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    QPalette labelColors = m_emptyLabel->palette();
    labelColors.setColor(QPalette::WindowText, Theme::color(ColorRole::TertiaryLabel, labelColors));
    m_emptyLabel->setPalette(labelColors);
    m_emptyLabel->hide();

    // The icon's pixmap and the label's palette hold colours that are already resolved, so both
    // have to be made again when the theme changes.
    connect(&Theme::shared(), &Theme::changed, this, [this] {
        m_icon->setPixmap(Symbols::pixmap(QStringLiteral("magnifyingglass"),
                                          Theme::color(ColorRole::SecondaryLabel, m_panel->palette()), kIconSize,
                                          m_panel->devicePixelRatioF()));
        QPalette colors = m_emptyLabel->palette();
        colors.setColor(QPalette::WindowText, Theme::color(ColorRole::TertiaryLabel, QApplication::palette()));
        m_emptyLabel->setPalette(colors);
    });
    layoutPanel();
}

void GlobalSearchController::layoutPanel()
{
    const int width = m_panel->width();
    m_icon->setGeometry(kIconLeading, kIconTop, kIconSize, kIconSize);
    // Icon, chips and field are centred on this line: 15 + 22 / 2 = 26. The chips start at 16 + 22
    // + 10 = 48, and the field follows after their width.
    const int middle = kIconTop + kIconSize / 2;
    const int tokensLeft = kIconLeading + kIconSize + 10;
    const QSize tokens = m_projectTokens.isEmpty() ? QSize(0, 0) : m_tokenRow->sizeHint();
    m_tokenRow->setGeometry(tokensLeft, middle - tokens.height() / 2, tokens.width(), tokens.height());
    m_tokenRow->setVisible(!m_projectTokens.isEmpty());
    const int fieldLeft = tokensLeft + tokens.width() + queryFieldLeadingOffset();
    const int fieldHeight = m_queryField->sizeHint().height();
    m_queryField->setGeometry(fieldLeft, middle - fieldHeight / 2, width - kTrailing - fieldLeft, fieldHeight);
    m_scroll->setGeometry(0, kFieldHeight, width, std::max(0, m_panel->height() - kFieldHeight));
    const int labelHeight = m_emptyLabel->sizeHint().height();
    m_emptyLabel->setGeometry(0, kFieldHeight + 14 - labelHeight / 2, width, labelHeight);
    // The scroll area does not resize its content, so the rows are fitted to the viewport here,
    // whose width shrinks when a scroll bar takes space. Heights are left as reloadRows set them.
    m_rows->resize(m_scroll->viewport()->width(), m_rows->height());
    for (auto *cell : m_cells)
        cell->resize(m_rows->width(), cell->height());
}

void GlobalSearchController::show(QWidget *over)
{
    // The panel may still hold the last search, so results, text and chips are cleared before it
    // appears. The sessions are gathered anew for each opening.
    resetResults();
    m_queryField->clear();
    m_projectTokens.clear();
    rebuildTokenRow();
    gatherSessionPairs();

    QRect reference(0, 0, 1200, 800);
    if (over)
        reference = over->frameGeometry();
    else if (const QScreen *screen = QGuiApplication::primaryScreen())
        reference = screen->availableGeometry();
    // The top edge sits 30 % down the reference: for the fallback of 1200 by 800 that is y 240.
    // The reference is the given window, else the available area of the primary screen.
    const int top = reference.top() + int(0.3 * reference.height());
    const QPoint target(reference.center().x() - kWidth / 2, top);

    ++m_transition; // a hide still fading out leaves the panel alone
    m_panel->setWindowOpacity(0);
    m_panel->move(target - QPoint(0, kSlide));
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    m_queryField->setFocus();

    // Neither animation is given a start value, so each begins at what was just set: opacity 0 and
    // a position 8 pixels too high.
    auto *group = new QParallelAnimationGroup(m_panel);
    auto *fade = new QPropertyAnimation(m_panel, "windowOpacity", group);
    fade->setDuration(kShowMilliseconds);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    fade->setEndValue(1.0);
    auto *slide = new QPropertyAnimation(m_panel, "pos", group);
    slide->setDuration(kShowMilliseconds);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setEndValue(target);
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void GlobalSearchController::hide()
{
    // Bumped even when the panel is already hidden, so that a run still under way is abandoned.
    m_generation->bump();
    if (!m_panel->isVisible())
        return;
    // A second hide during the fade takes a new number, and only the fade that holds the latest
    // one may hide the window.
    const int transition = ++m_transition;
    auto *fade = new QPropertyAnimation(m_panel, "windowOpacity", m_panel);
    fade->setDuration(kHideMilliseconds);
    fade->setEasingCurve(QEasingCurve::InCubic);
    fade->setEndValue(0.0);
    const QPointer<GlobalSearchController> self(this);
    connect(fade, &QPropertyAnimation::finished, this, [self, transition] {
        // A show that started meanwhile owns the panel now.
        if (!self || self->m_transition != transition)
            return;
        self->m_panel->hide();
        // The opacity is restored once the window is out of sight, so the next appearance does not
        // depend on this fade.
        self->m_panel->setWindowOpacity(1);
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void GlobalSearchController::resetResults()
{
    m_generation->bump();
    m_hits.clear();
    setEmptyState(std::nullopt);
    reloadRows(-1);
    updatePanelHeight();
}

void GlobalSearchController::gatherSessionPairs()
{
    const auto projects = m_services.projects();
    auto pairs = std::make_shared<std::vector<GlobalSearch::Candidate>>(
        projects ? GlobalSearch::gatherSessionPairs(*projects) : std::vector<GlobalSearch::Candidate>());
    // Blobs and pairs are passed to a run together, so both are replaced from the same gathering.
    // New vectors are made instead of changing the old ones, which a run on another thread may
    // still be reading.
    m_metaBlobs = std::make_shared<const std::vector<QByteArray>>(GlobalSearch::metadataBlobs(*pairs));
    m_sessionPairs = std::move(pairs);
}

void GlobalSearchController::updatePanelHeight()
{
    int height = kFieldHeight;
    // At most kVisibleRows rows add to the height; further ones are reached by scrolling.
    for (size_t row = 0; row < std::min(m_hits.size(), size_t(kVisibleRows)); ++row)
        height += SearchHitCell::height(m_hits[row]);
    // isHidden reports the label's own state. isVisible would also be false while the panel itself
    // is not shown.
    if (!m_emptyLabel->isHidden())
        height = kEmptyStateHeight;
    // The top edge stays where it is; the panel grows and shrinks at the bottom.
    m_panel->resize(kWidth, height);
    m_scroll->setVisible(!m_hits.empty());
    // Called directly because resize sends no event when the size stays the same, and a delayed
    // one while the panel is hidden.
    layoutPanel();
}

void GlobalSearchController::moveSelection(int step)
{
    if (m_hits.empty())
        return;
    const int count = int(m_hits.size());
    // Adding count keeps the sum from going negative, so the selection wraps. With 5 hits, down
    // from 4 gives (4 + 1 + 5) % 5 = 0, and up from 0 gives (0 - 1 + 5) % 5 = 4. With nothing
    // selected, down gives row 0.
    select(((m_selected < 0 ? -1 : m_selected) + step + count) % count);
}

void GlobalSearchController::select(int row)
{
    // The old row is checked against the cells before it is deselected; a row outside them, such
    // as -1, then just clears the selection.
    if (m_selected >= 0 && size_t(m_selected) < m_cells.size())
        m_cells[size_t(m_selected)]->setSelected(false);
    m_selected = row;
    if (row < 0 || size_t(row) >= m_cells.size())
        return;
    SearchHitCell *cell = m_cells[size_t(row)];
    cell->setSelected(true);
    m_scroll->ensureWidgetVisible(cell, 0, 0);
}

void GlobalSearchController::openSelected()
{
    // With nothing selected the first hit opens; if there are no hits, openRow turns the row away.
    openRow(m_selected < 0 ? 0 : m_selected);
}

void GlobalSearchController::openRow(int row)
{
    if (row < 0 || size_t(row) >= m_hits.size())
        return;
    // The hit is copied, so the callback may start a new search that clears m_hits.
    const Hit hit = m_hits[size_t(row)];
    hide();
    if (onOpen)
        onOpen(hit);
}

void GlobalSearchController::queryChanged(const QString &effectiveQuery)
{
    // Bumped before the length check, because a query that has become too short must also stop the
    // run of the longer one.
    m_generation->bump();
    const GlobalSearch::ParsedQuery query = GlobalSearch::parseQuery(effectiveQuery);
    m_currentQueryText = query.text;
    // Text needs two characters to start a search, but a project token is enough by itself. While
    // a run starts, the old hits stay until its first results replace them.
    if (hasTwoCharacters(query.text) || !query.tokens.isEmpty()) {
        // The projects may not have been loaded when the panel opened, so an empty list is
        // gathered again.
        if (!m_sessionPairs || m_sessionPairs->empty())
            gatherSessionPairs();
        runSearch(query);
        return;
    }
    m_hits.clear();
    setEmptyState(std::nullopt);
    reloadRows(-1);
    updatePanelHeight();
    emit resultsChanged();
}

void GlobalSearchController::runSearch(const GlobalSearch::ParsedQuery &query)
{
    const qint64 generation = m_generation->value();
    const QPointer<GlobalSearchController> self(this);
    const auto counter = m_generation;
    const auto candidates = m_sessionPairs;
    const auto blobs = m_metaBlobs;
    // The index is fetched here on the main thread and the task keeps just its address, so the
    // index has to outlive the run.
    ContentSearchIndex *const index = &m_services.index();
    const GlobalSearch::RunOptions options = m_services.run;
    // The task works on copies and shared pointers and does not capture this. The guarded pointer
    // is passed along but followed on the main thread only.
    startTask(runPool(), [=] {
        // Each result goes to the main thread, where it is dropped if the controller is gone or the query old.
        const auto toMain = [self](std::function<void(GlobalSearchController &)> apply) {
            runOnMainThread(self, [self, apply = std::move(apply)] {
                if (self)
                    apply(*self);
            });
        };
        GlobalSearch::Sink sink;
        // Lets the run notice on its own thread that a newer query has replaced it. The checks in
        // the methods below are still needed for results already queued for the main thread.
        sink.isCurrent = [counter, generation] { return counter->isCurrent(generation); };
        sink.listing = [=](std::vector<GlobalSearch::Candidate> found) {
            toMain([found = std::move(found), generation, tokens = query.tokens](GlobalSearchController &controller) mutable {
                controller.showProjectListing(std::move(found), generation, tokens);
            });
        };
        sink.metadata = [=](std::vector<GlobalSearch::Candidate> found) {
            toMain([found = std::move(found), generation](GlobalSearchController &controller) mutable {
                controller.showMetadataHits(std::move(found), generation);
            });
        };
        sink.content = [=](std::vector<GlobalSearch::ContentMatch> batch) {
            toMain([batch = std::move(batch), generation](GlobalSearchController &controller) mutable {
                controller.appendContentHits(std::move(batch), generation);
            });
        };
        sink.finished = [=](qsizetype unindexed, qsizetype total) {
            toMain([=](GlobalSearchController &controller) { controller.finishContentPass(generation, unindexed, total); });
        };
        GlobalSearch::run(*candidates, *blobs, query, *index, sink, options);
    });
}

void GlobalSearchController::showProjectListing(std::vector<GlobalSearch::Candidate> candidates, qint64 generation,
                                                const QStringList &tokens)
{
    if (!m_generation->isCurrent(generation))
        return;
    m_hits.clear();
    for (const auto &candidate : candidates)
        m_hits.push_back(GlobalSearch::metadataHit(candidate, QString(), m_services.home));
    setEmptyState(m_hits.empty() ? std::optional(noProjectsText(tokens)) : std::nullopt);
    reloadRows(m_hits.empty() ? -1 : 0);
    updatePanelHeight();
    emit resultsChanged();
}

void GlobalSearchController::showMetadataHits(std::vector<GlobalSearch::Candidate> candidates, qint64 generation)
{
    if (!m_generation->isCurrent(generation))
        return;
    m_hits.clear();
    // m_currentQueryText still belongs to this run: queryChanged replaces it only after bumping
    // the generation.
    for (const auto &candidate : candidates)
        m_hits.push_back(GlobalSearch::metadataHit(candidate, m_currentQueryText, m_services.home));
    // No metadata hit is not yet a final answer, since matches in the messages may follow.
    setEmptyState(m_hits.empty() ? std::optional(QStringLiteral("Searching message content\u2026")) : std::nullopt);
    reloadRows(m_hits.empty() ? -1 : 0);
    updatePanelHeight();
    emit resultsChanged();
}

void GlobalSearchController::appendContentHits(std::vector<GlobalSearch::ContentMatch> matches, qint64 generation)
{
    if (!m_generation->isCurrent(generation))
        return;
    for (const auto &match : matches)
        m_hits.push_back(GlobalSearch::contentHit(match.candidate, match.snippet, m_currentQueryText, m_services.home));
    setEmptyState(std::nullopt);
    // Content hits go below those already shown, so row numbers stay valid and the user's
    // selection is kept. If nothing was selected, the first row is.
    reloadRows(m_selected < 0 ? 0 : m_selected);
    updatePanelHeight();
    emit resultsChanged();
}

void GlobalSearchController::finishContentPass(qint64 generation, qsizetype unindexed, qsizetype total)
{
    // The closing text is for an empty list only; hits that are already shown stay untouched.
    if (!m_generation->isCurrent(generation) || !m_hits.empty())
        return;
    setEmptyState(finishedText(unindexed, total));
    updatePanelHeight();
    emit resultsChanged();
}

QString GlobalSearchController::noProjectsText(const QStringList &tokens)
{
    return QStringLiteral("No chats in projects matching ") + tokens.join(QStringLiteral(", "));
}

QString GlobalSearchController::finishedText(qsizetype unindexed, qsizetype total)
{
    if (unindexed > 0)
        return QStringLiteral("No results yet. Indexing (%1 of %2 chats)").arg(total - unindexed).arg(total);
    return QStringLiteral("No results");
}

void GlobalSearchController::setEmptyState(const std::optional<QString> &text)
{
    m_emptyLabel->setText(text.value_or(QString()));
    m_emptyLabel->setVisible(text.has_value());
}

void GlobalSearchController::reloadRows(int selectedRow)
{
    // Cells are reused and their number only grows; surplus ones are hidden below. Each keeps its
    // position in m_cells, so the row captured by its click handler stays right whatever hit it
    // shows.
    while (m_cells.size() < m_hits.size()) {
        auto *cell = new SearchHitCell(m_rows);
        const int row = int(m_cells.size());
        cell->onClick = [this, row] {
            select(row);
            openSelected();
        };
        m_cells.push_back(cell);
    }
    const int width = m_scroll->viewport()->width() > 0 ? m_scroll->viewport()->width() : kWidth;
    int top = 0;
    for (size_t row = 0; row < m_cells.size(); ++row) {
        SearchHitCell *cell = m_cells[row];
        if (row >= m_hits.size()) {
            cell->hide();
            continue;
        }
        cell->configure(m_hits[row]);
        cell->setSelected(false);
        // Rows can differ in height, so top is the running sum of the cells above, read after each
        // one has been configured.
        cell->setGeometry(0, top, width, cell->height());
        cell->show();
        top += cell->height();
    }
    m_rows->resize(width, top);
    // All cells were deselected in the loop, so the old row is forgotten before select runs. A
    // requested row beyond the hits becomes -1.
    m_selected = -1;
    select(selectedRow < int(m_hits.size()) ? selectedRow : -1);
}

QString GlobalSearchController::effectiveQuery() const
{
    QStringList words;
    // Chips are written back in the typed form: tokens kes and app with the text "fix bug" give
    // "proj:kes proj:app fix bug", which parseQuery then reads.
    for (const auto &token : m_projectTokens)
        words.push_back(QStringLiteral("proj:") + token);
    if (!m_queryField->text().isEmpty())
        words.push_back(m_queryField->text());
    return words.join(u' ');
}

void GlobalSearchController::convertTypedTokens()
{
    const auto &pattern = projectTokenPattern();
    if (!pattern)
        return;
    const QString text = m_queryField->text();
    std::vector<QRegularExpressionMatch> matches;
    for (auto it = pattern->globalMatch(text); it.hasNext();)
        matches.push_back(it.next());
    if (matches.empty())
        return;
    for (const auto &match : matches) {
        // Lower case makes "proj:Kes" and "proj:kes" the same token, and a repeated one adds no
        // second chip.
        const QString token = match.captured(1).toLower();
        if (!m_projectTokens.contains(token))
            m_projectTokens.push_back(token);
    }
    QString rest = text;
    // Going from the last match to the first keeps the earlier offsets valid. The single space
    // left behind separates the neighbours: "foo proj:kes bar" becomes "foo bar".
    for (auto it = matches.rbegin(); it != matches.rend(); ++it)
        rest.replace(it->capturedStart(), it->capturedLength(), QStringLiteral(" "));
    m_queryField->setText(trimmedOfBlanks(rest));
    if (m_queryField->hasFocus())
        m_queryField->setCursorPosition(int(m_queryField->text().size()));
    rebuildTokenRow();
}

void GlobalSearchController::rebuildTokenRow()
{
    for (auto *chip : chips()) {
        m_tokenLayout->removeWidget(chip);
        // Deletion waits for the event loop, so without hiding, the old chip would remain visible
        // beside the new ones.
        chip->hide();
        chip->deleteLater(); // it may be the chip whose click is being handled
    }
    const QPointer<GlobalSearchController> self(this);
    // Each chip remembers its index, and removing one shifts those after it. That is why all chips
    // are built anew after a change instead of dropping just one.
    for (qsizetype index = 0; index < m_projectTokens.size(); ++index) {
        m_tokenLayout->addWidget(new ProjectTokenChip(m_projectTokens[index], [self, index] {
            if (self)
                self->removeToken(index);
        }));
    }
    m_queryField->setPlaceholderText(m_projectTokens.isEmpty() ? kPlaceholder : kTokenPlaceholder);
    m_tokenLayout->activate();
    m_tokenRow->adjustSize();
    layoutPanel();
}

void GlobalSearchController::removeToken(qsizetype index)
{
    if (index < 0 || index >= m_projectTokens.size())
        return;
    m_projectTokens.removeAt(index);
    rebuildTokenRow();
    m_queryField->setFocus();
    // Changing the chips emits no textEdited, so the search is started by hand.
    queryChanged(effectiveQuery());
}

std::vector<ProjectTokenChip *> GlobalSearchController::chips() const
{
    // The layout is the list of current chips: one that was taken out but still awaits deletion is
    // not found.
    std::vector<ProjectTokenChip *> found;
    for (int item = 0; item < m_tokenLayout->count(); ++item) {
        if (auto *chip = qobject_cast<ProjectTokenChip *>(m_tokenLayout->itemAt(item)->widget()))
            found.push_back(chip);
    }
    return found;
}

SearchHitCell *GlobalSearchController::cell(int row) const
{
    // Tested against the hits, not the cells, because cells past the last hit are hidden spares.
    return row >= 0 && size_t(row) < m_hits.size() ? m_cells[size_t(row)] : nullptr;
}

bool GlobalSearchController::eventFilter(QObject *watched, QEvent *event)
{
    // The field keeps the keyboard focus throughout, so the keys that work the list are caught
    // here before it handles them.
    if (watched == m_queryField && event->type() == QEvent::KeyPress)
        return handleKey(static_cast<QKeyEvent &>(*event));
    return QObject::eventFilter(watched, event);
}

bool GlobalSearchController::handleKey(QKeyEvent &event)
{
    switch (event.key()) {
    case Qt::Key_Escape:
        hide();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        openSelected();
        return true;
    case Qt::Key_Down:
        moveSelection(1);
        return true;
    case Qt::Key_Up:
        moveSelection(-1);
        return true;
    case Qt::Key_Backspace:
        // Backspace removes the last chip only when the field has nothing to delete: cursor at the
        // start and no selection. Otherwise the key goes on to the field.
        if (m_queryField->cursorPosition() == 0 && !m_queryField->hasSelectedText() && !m_projectTokens.isEmpty()) {
            removeToken(m_projectTokens.size() - 1);
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace kestrune
