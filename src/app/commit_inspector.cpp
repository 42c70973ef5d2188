/*
 * Loads a commit on a background pool and shows it as header texts, a file list and the diff of
 * the selected file. load records the request and starts the work; the answer returns to the main
 * thread, where finished compares it with the recorded request before showDiff fills the widgets.
 * showDiff is the one place that switches between empty, error and commit, and each switch ends in
 * showSelectedFile. The divider is placed once per commit, as soon as the splitter is high enough,
 * and is then left to the user.
 */
#include "app/commit_inspector.h"

#include "app/clamped_label.h"
#include "app/commit_file_list.h"
#include "app/diff_text_view.h"
#include "app/hover_button.h"
#include "app/spinner.h"
#include "app/theme.h"
#include "base/blocking_pool.h"
#include "base/main_thread.h"
#include "base/pool_task.h"
#include "links/commit_presentation.h"
#include "links/diff_text.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QSplitter>
#include <QVBoxLayout>

namespace kestrune {

namespace {

constexpr int kHeaderTop = 10;
constexpr int kHeaderLeading = 14;
constexpr int kHeaderTrailing = 12;
constexpr int kHeaderSpacing = 6;
constexpr int kSpacingAfterMeta = 10;
constexpr int kSplitGap = 4;
constexpr int kButtonSize = 20;
constexpr int kButtonSymbolSize = 11;
constexpr int kFilesMinimumHeight = 60;
constexpr int kDiffMinimumHeight = 40;
constexpr int kStatusMargin = 24;
constexpr int kSpinnerSize = 16;
constexpr int kDividerHeight = 5;

// A limit of 0 lines lets the label grow as its text needs, as the status label does for errors.
ClampedLabel *makeLabel(QWidget *parent, int pixels, QFont::Weight weight, ColorRole role, int lines)
{
    auto *label = new ClampedLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    label->setFont(font);
    label->setColorRole(role);
    label->setMaximumLines(lines);
    return label;
}

// The divider between the file list and the diff: the list's background with a hairline at its foot, a
// few points high so that it is easy to grab.
class DividerHandle final : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    // Of the 5 pixels of the handle, the upper 4 are background and the last one is the line.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::color(ColorRole::WindowBackground, palette()));
        painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::color(ColorRole::Separator, palette()));
    }
};

// Exists only for createHandle, the hook through which QSplitter lets a subclass supply its own
// handles.
class DividedSplitter final : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle *createHandle() override { return new DividerHandle(orientation(), this); }
};

HoverButton *makeButton(QWidget *parent, const QString &symbol, const QString &description)
{
    auto *button = new HoverButton(symbol, description, parent);
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setSymbolSize(kButtonSymbolSize);
    return button;
}

} // namespace

CommitInspector::Services CommitInspector::Services::standard()
{
    Services services;
    // Called on a pool thread, so it captures nothing and touches no widget.
    services.commitDiff = [](const QString &sha, const QString &repository) { return Git::commitDiff(sha, repository); };
    services.copyToClipboard = [](const QString &text) {
        QClipboard *clipboard = QApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    };
    return services;
}

CommitInspector::CommitInspector(QWidget *parent) : CommitInspector(Services::standard(), parent) {}

// The splitter must be built before the list and the diff view, which take it as their parent.
// Members are initialised in the order the class declares them, so that order matters, not the one
// written here.
CommitInspector::CommitInspector(Services services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)),
      m_shaLabel(makeLabel(this, 11, QFont::Medium, ColorRole::SecondaryLabel, 1)),
      m_copyButton(makeButton(this, QStringLiteral("doc.on.doc"), QStringLiteral("Copy Commit Hash"))),
      m_closeButton(makeButton(this, QStringLiteral("xmark"), QStringLiteral("Close"))),
      m_subjectLabel(makeLabel(this, 13, QFont::DemiBold, ColorRole::Label, 3)),
      m_bodyLabel(makeLabel(this, 12, QFont::Normal, ColorRole::Label, 8)),
      m_metaLabel(makeLabel(this, 11, QFont::Normal, ColorRole::SecondaryLabel, 1)),
      m_summaryLabel(makeLabel(this, 11, QFont::DemiBold, ColorRole::SecondaryLabel, 1)),
      m_split(new DividedSplitter(Qt::Vertical, this)), m_files(new CommitFileList(m_split)),
      m_diffView(new DiffTextView(m_split)), m_statusLabel(makeLabel(this, 12, QFont::Normal, ColorRole::SecondaryLabel, 0)),
      m_spinner(new Spinner(kSpinnerSize, this))
{
    // A caller may replace just one service; an empty one falls back to the standard, so later
    // calls need no check.
    const Services defaults = Services::standard();
    if (!m_services.commitDiff)
        m_services.commitDiff = defaults.commitDiff;
    if (!m_services.copyToClipboard)
        m_services.copyToClipboard = defaults.copyToClipboard;

    // Replaces the whole font set by makeLabel, including its size of 11; only the medium weight
    // is applied again.
    QFont shaFont = DiffText::codeFont();
    shaFont.setWeight(QFont::Medium);
    m_shaLabel->setFont(shaFont);
    m_shaLabel->setSelectable(true);
    m_subjectLabel->setSelectable(true);
    m_bodyLabel->setSelectable(true);
    m_statusLabel->setAlignment(Qt::AlignHCenter);
    m_statusLabel->hide();

    connect(m_copyButton, &QAbstractButton::clicked, this, &CommitInspector::copySha);
    connect(m_closeButton, &QAbstractButton::clicked, this, &CommitInspector::close);

    auto *headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(kHeaderSpacing);
    headerRow->addWidget(m_shaLabel, 1, Qt::AlignVCenter);
    headerRow->addWidget(m_copyButton, 0, Qt::AlignVCenter);
    headerRow->addWidget(m_closeButton, 0, Qt::AlignVCenter);

    auto *header = new QVBoxLayout;
    header->setContentsMargins(kHeaderLeading, kHeaderTop, kHeaderTrailing, 0);
    header->setSpacing(kHeaderSpacing);
    header->addLayout(headerRow);
    header->addWidget(m_subjectLabel);
    header->addWidget(m_bodyLabel);
    header->addWidget(m_metaLabel);
    // Hidden only together with the summary below it, so the extra gap never stands alone.
    header->addSpacing(kSpacingAfterMeta - kHeaderSpacing);
    header->addWidget(m_summaryLabel);

    // Neither pane can be dragged away entirely; the minimum heights below set how far each may
    // shrink.
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(kDividerHeight);
    // The list becomes index 0 and the diff index 1, which the stretch factors and the setSizes
    // call in placeDividerIfNeeded count on.
    m_split->addWidget(m_files);
    m_split->addWidget(m_diffView);
    // The diff takes every change of height; the list keeps its size.
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_files->setMinimumHeight(kFilesMinimumHeight);
    m_diffView->setMinimumHeight(kDiffMinimumHeight);
    // The splitter gets its height from the layout, so its own resize event is the moment to place
    // the divider.
    m_split->installEventFilter(this);

    auto *root = new QVBoxLayout(this);
    // The leftmost column is the separator line from the chat.
    root->setContentsMargins(1, 0, 0, 0);
    root->setSpacing(kSplitGap);
    root->addLayout(header);
    root->addWidget(m_split, 1);
    // Takes the spare height while the split is hidden, which keeps the header at the top. With
    // factor 0 it yields to the split when that is visible.
    root->addStretch(0);

    m_files->onSelectionChanged = [this](int) {
        if (!m_fillingList)
            showSelectedFile();
    };
    // Spinner and status label are in no layout; placeOverlays positions them, and raising keeps
    // them above the other children.
    m_spinner->raise();
    m_statusLabel->raise();
    showDiff(std::nullopt, std::nullopt);
}

CommitInspector::~CommitInspector() = default;

// Stays set after the answer has arrived, also when it was an error.
QString CommitInspector::sha() const
{
    return m_loading ? m_loading->sha : QString();
}

bool CommitInspector::isLoading() const
{
    return m_spinner->isSpinning();
}

// Clears the old commit at once and shows the short form of the requested hash, so the pane never
// shows one commit under another's hash while git runs.
void CommitInspector::load(const QString &sha, const QString &repository)
{
    const Request request{sha, repository};
    // The request most recently started is never repeated: running, shown or failed, it stays as it is.
    if (m_loading == request)
        return;
    // Set before the task starts, as finished accepts only an answer whose request equals this
    // one.
    m_loading = request;
    showDiff(std::nullopt, std::nullopt);
    m_shaLabel->setText(CommitPresentation::shortSha(sha));
    m_spinner->start();
    placeOverlays();

    const QPointer<CommitInspector> self(this);
    // The task carries its own copies of the service and the request, so it can finish even if the
    // inspector is destroyed meanwhile. The pointer is only passed along here and is tested on the
    // main thread, where widgets are destroyed, so it cannot go stale between the test and the
    // call.
    startTask(blockingPool(), [self, commitDiff = m_services.commitDiff, request] {
        auto result = commitDiff(request.sha, request.repository);
        runOnMainThread([self, request, result = std::move(result)]() mutable {
            if (self)
                self->finished(request, std::move(result));
        });
    });
}

void CommitInspector::finished(const Request &request, Result<CommitDiff, Git::Failure> result)
{
    // A newer request replaced this one: its own answer is still to come, and the spinner runs for it.
    if (m_loading != request) {
        emit loadFinished();
        return;
    }
    // Stopped before the signal, so isLoading is already false for those who listen to
    // loadFinished.
    m_spinner->stop();
    if (result)
        showDiff(std::move(result).value(), std::nullopt);
    else
        showDiff(std::nullopt, CommitPresentation::errorText(result.error(), request.sha));
    emit loadFinished();
}

// A diff shows the commit, an error alone shows its text, and neither gives the empty pane. m_diff
// is stored first because the steps below, and the methods they call, read it from there.
void CommitInspector::showDiff(std::optional<CommitDiff> diff, const std::optional<QString> &error)
{
    m_diff = std::move(diff);
    const bool shown = m_diff.has_value();
    m_subjectLabel->setVisible(shown);
    m_metaLabel->setVisible(shown);
    m_summaryLabel->setVisible(shown);
    m_split->setVisible(shown);
    m_copyButton->setVisible(shown);
    m_statusLabel->setVisible(error.has_value());
    m_statusLabel->setText(error.value_or(QString()));

    // While set, selection changes from filling the list are ignored, so the diff text is built
    // once, by the explicit call at the end, and not against a half-filled list.
    m_fillingList = true;
    if (!shown) {
        m_bodyLabel->hide();
        m_files->setFiles({});
        m_fillingList = false;
        // With no rows selected this empties the diff view.
        showSelectedFile();
        placeOverlays();
        return;
    }
    m_shaLabel->setText(CommitPresentation::shortSha(m_diff->sha));
    m_subjectLabel->setText(m_diff->subject);
    m_bodyLabel->setText(m_diff->body);
    // An empty body is hidden, so it takes no room or spacing in the header.
    m_bodyLabel->setVisible(!m_diff->body.isEmpty());
    // The label shows at most 8 lines; the tool tip holds the whole body.
    m_bodyLabel->setToolTip(m_diff->body);
    m_metaLabel->setText(CommitPresentation::meta(*m_diff));
    m_summaryLabel->setText(CommitPresentation::summary(*m_diff));
    m_files->setFiles(m_diff->files);
    // Each new commit gets a fresh division, which replaces a position the user had dragged to.
    m_listNeedsSizing = true;
    // A commit without files leaves nothing selected, and the diff view stays empty.
    if (!m_diff->files.empty())
        m_files->selectRow(0);
    m_fillingList = false;
    showSelectedFile();
    placeOverlays();
    // The header's new texts change the split's height: place the divider against the height it gets now
    // (a hidden inspector places it when it is laid out).
    if (layout())
        layout()->activate();
    // Covers the case where the split's height did not change and no resize event came. If one did
    // come, the divider is already placed and this does nothing.
    placeDividerIfNeeded();
}

// The row is an index into m_diff->files, which works because setFiles makes one row for each file
// in the same order.
void CommitInspector::showSelectedFile()
{
    const int row = m_files->selectedRow();
    if (m_diff && row >= 0 && row < int(m_diff->files.size()))
        m_diffView->setText(DiffText::build(m_diff->files[std::size_t(row)]));
    else
        m_diffView->setText({});
}

// Copies the full hash of the loaded commit, not the short one on display.
void CommitInspector::copySha()
{
    if (m_diff)
        m_services.copyToClipboard(m_diff->sha);
}

// Does not hide the pane itself; that is up to the owner through onClose.
void CommitInspector::close()
{
    if (onClose)
        onClose();
}

// Acts once per commit: the flag falls when a position is found, so later resizes do not undo what
// the user dragged.
void CommitInspector::placeDividerIfNeeded()
{
    if (!m_listNeedsSizing || !m_diff)
        return;
    const int height = m_split->height();
    const auto position = CommitPresentation::dividerPosition(height, qsizetype(m_diff->files.size()),
                                                              CommitFileList::kRowHeight + m_files->spacing());
    if (!position)
        return; // too low yet: a later layout places it
    m_listNeedsSizing = false;
    // The diff gets what the list and the handle leave: with a height of 400, a position of 132
    // and a handle of 5 it is 263. The lower bound keeps the size from going negative.
    m_split->setSizes({*position, std::max(0, height - *position - m_split->handleWidth())});
}

// The label's height follows from its text and width, so this has to run after a new text as well
// as after a resize. At a width of 300 the label is 252 wide and starts at 24; below 48 its width
// is 0.
void CommitInspector::placeOverlays()
{
    const int labelWidth = std::max(0, width() - 2 * kStatusMargin);
    const int labelHeight = m_statusLabel->heightForWidth(labelWidth);
    m_statusLabel->setGeometry(kStatusMargin, (height() - labelHeight) / 2, labelWidth, labelHeight);
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void CommitInspector::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

// The split already has its new height when the event arrives. Passing the event on to the base
// class lets the splitter handle its own resize.
bool CommitInspector::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_split && event->type() == QEvent::Resize)
        placeDividerIfNeeded();
    return QWidget::eventFilter(watched, event);
}

void CommitInspector::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(ColorRole::WindowBackground, palette()));
    // This one-pixel column is the left margin that the root layout keeps free, so no child covers
    // it.
    painter.fillRect(QRect(0, 0, 1, height()), Theme::color(ColorRole::Separator, palette()));
}

} // namespace kestrune
