/*
 * Shows a chat's details in a dialog that opens at once and fills in its statistics later. The
 * constructor adds the rows it can answer from the session, the project and the file's size, then
 * a spinner row for each statistic, and starts the loading last. A worker reads the transcript and
 * computes the rows, the chart series and the working directory; apply puts them into the dialog
 * on the main thread. Row titles are the keys throughout: they link the computed rows to the
 * waiting widgets and let value find what a row shows.
 */
#include "app/session_info_sheet.h"

#include "app/elided_label.h"
#include "app/hover_button.h"
#include "app/spinner.h"
#include "app/stats_style.h"
#include "app/theme.h"
#include "app/usage_chart_view.h"
#include "app/window_keys_back.h"
#include "base/main_thread.h"
#include "live/recorded_working_directory.h"
#include "model/display_dates.h"
#include "platform/workspace.h"
#include "stats/session_info_rows.h"
#include "stats/session_transcript.h"
#include "stats/stats_workers.h"
#include "store/home_directory.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// Shared by the grid and the chart, so that both line up at the left and right.
constexpr int kGridWidth = 460;

// The secondary label colour for a label's text.
void useSecondaryColor(QWidget *label, const QPalette &palette)
{
    // Starts from the label's own palette, so only the text colour changes.
    QPalette colors = label->palette();
    colors.setColor(QPalette::WindowText, Theme::color(ColorRole::SecondaryLabel, palette));
    label->setPalette(colors);
}
constexpr int kChartHeight = 170;

// The titles double as keys into the computed rows, and their order is the order on screen. A
// title without a computed row ends up as a dash.
const QStringList &statisticTitles()
{
    static const QStringList titles{SessionInfo::kMessages, SessionInfo::kTokens,       SessionInfo::kCache,
                                    SessionInfo::kCost,     SessionInfo::kModels,       SessionInfo::kNotFromModel,
                                    SessionInfo::kStarted,  SessionInfo::kSpan};
    return titles;
}

} // namespace

// A value the user can select and copy whole: shortened in the middle while it does not have the focus, the
// whole text once it has.
class SessionInfoSheet::SelectableValue final : public QLineEdit {
public:
    SelectableValue(const QString &text, const QFont &font, QWidget *parent) : QLineEdit(parent), m_text(text)
    {
        setFont(font);
        setReadOnly(true);
        setFrame(false);
        setToolTip(text);
        setAttribute(Qt::WA_MacShowFocusRect, false);
        setMinimumWidth(0);
        QPalette colors = palette();
        // Lets the dialog's background show through, so the field looks like a plain label.
        colors.setColor(QPalette::Base, Qt::transparent);
        setPalette(colors);
        setTextMargins(-2, 0, 0, 0);
        showShortened();
    }

    [[nodiscard]] const QString &fullText() const { return m_text; }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        // The whole text has to be in place before the base class runs: on focus by Tab it selects
        // everything, and a later setText would drop that selection.
        setText(m_text);
        setCursorPosition(0);
        QLineEdit::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QLineEdit::focusOutEvent(event);
        // setText also clears the selection, so a value that has lost the focus shows none.
        showShortened();
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QLineEdit::resizeEvent(event);
        // While the field has the focus it shows the whole text, and setting it again would lose
        // the user's selection.
        if (!hasFocus())
            showShortened();
    }

private:
    // Shortens from m_text each time, never from what is shown, so a wider field gets its
    // characters back. The width is kept from going below zero for a field narrower than 6 pixels.
    void showShortened()
    {
        setText(QFontMetrics(font()).elidedText(m_text, Qt::ElideMiddle, std::max(0, width() - 6)));
        setCursorPosition(0);
    }

    QString m_text;
};

// A value that is not known yet: a small spinner until the transcript has been read, then the text.
class SessionInfoSheet::PendingValue final : public QWidget {
public:
    explicit PendingValue(QWidget *parent) : QWidget(parent), m_label(new ElidedLabel(this)), m_spinner(new Spinner(12, this))
    {
        m_label->setFont(StatsStyle::font(12));
        m_label->hide();
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_spinner, 0, Qt::AlignVCenter);
        layout->addWidget(m_label, 1);
        setFixedHeight(16);
        m_spinner->start();
    }

    void setValue(const QString &text)
    {
        m_spinner->stop();
        m_label->setText(text);
        m_label->setToolTip(text);
        m_label->show();
        m_known = true;
    }

    // Nothing until setValue has run, which tells a value still being loaded from one that is an
    // empty text.
    [[nodiscard]] std::optional<QString> value() const { return m_known ? std::optional(m_label->text()) : std::nullopt; }

private:
    ElidedLabel *m_label;
    Spinner *m_spinner;
    bool m_known = false;
};

SessionInfoSheet::SessionInfoSheet(Agent::Session session, Agent::Project project, QWidget *parent,
                                   std::shared_ptr<Workspace> workspace)
    : QDialog(parent), m_session(std::move(session)), m_project(std::move(project)), m_workspace(std::move(workspace))
{
    // revealProject dereferences the workspace unchecked, so a caller that passes none gets the
    // desktop one here.
    if (!m_workspace)
        m_workspace = std::make_shared<DesktopWorkspace>([] { QApplication::beep(); });
    setWindowTitle(QStringLiteral("Chat Info"));
    giveKeysBackOnClose(*this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 20, 16);
    layout->setSpacing(0);
    auto *title = new QLabel(QStringLiteral("Chat Info"), this);
    title->setFont(StatsStyle::font(15, QFont::DemiBold));
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(14);

    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(12);
    m_grid->setVerticalSpacing(6);
    m_grid->setColumnStretch(1, 1);
    auto *gridHolder = new QWidget(this);
    // The holder owns the grid from here on, and widgets added to the grid later become the
    // holder's children, although they are created with the dialog as parent.
    gridHolder->setLayout(m_grid);
    gridHolder->setFixedWidth(kGridWidth);
    m_grid->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gridHolder);

    addTextRow(QStringLiteral("Chat ID"), m_session.id(), true, true);
    addTextRow(QStringLiteral("Agent"), Agent::displayName(m_session.providerType()), false, false);
    auto *projectRow = new QWidget(this);
    auto *projectLayout = new QHBoxLayout(projectRow);
    projectLayout->setContentsMargins(0, 0, 0, 0);
    projectLayout->setSpacing(4);
    auto *projectPath = new ElidedLabel(m_project.displayPath(HomeDirectory::path()), Qt::ElideMiddle, projectRow);
    projectPath->setFont(StatsStyle::font(12));
    // The tool tip gives the stored path, while the label shows its display form.
    projectPath->setToolTip(m_project.path);
    auto *reveal = new HoverButton(QStringLiteral("arrow.right.circle.fill"), QStringLiteral("Show in File Manager"), projectRow);
    connect(reveal, &QAbstractButton::clicked, this, &SessionInfoSheet::revealProject);
    projectLayout->addWidget(projectPath, 1);
    projectLayout->addWidget(reveal);
    addRow(QStringLiteral("Project"), projectRow);
    // Replaces the entry addRow has just made: value can read an elided label but not the widget
    // that holds label and button together.
    m_values.insert(QStringLiteral("Project"), projectPath);
    addTextRow(QStringLiteral("File"), m_session.filePath(), true, true);
    // One stat of the session's own file; a store that cannot say leaves the row out.
    if (const QFileInfo file(m_session.filePath()); file.exists() && file.isFile())
        addTextRow(QStringLiteral("Size"), QLocale().formattedDataSize(file.size(), 1, QLocale::DataSizeSIFormat), false, false);
    addTextRow(QStringLiteral("Modified"), mediumDateTimeFormatter().string(m_session.lastModified()), false, false);

    // A copy, so that the extra title below does not end up in the shared list.
    QStringList titles = statisticTitles();
    if (m_session.providerType() == Agent::ProviderType::Claude)
        titles << SessionInfo::kSubagents;
    for (const QString &rowTitle : titles) {
        auto *pending = new PendingValue(this);
        // The row is then in both m_pending and, through addRow, m_values; value relies on asking
        // m_pending first.
        m_pending.insert(rowTitle, pending);
        addRow(rowTitle, pending);
    }

    layout->addSpacing(16);
    auto *caption = new QLabel(QStringLiteral("Context and cost by response"), this);
    caption->setFont(StatsStyle::font(11, QFont::DemiBold));
    useSecondaryColor(caption, palette());
    layout->addWidget(caption);
    layout->addSpacing(4);
    m_chart = new UsageChartView(this);
    m_chart->setFixedSize(kGridWidth, kChartHeight);
    layout->addWidget(m_chart);
    layout->addSpacing(16);

    auto *close = new QPushButton(QStringLiteral("Close"), this);
    // Return closes the dialog.
    close->setDefault(true);
    close->setAutoDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    // The dialog takes exactly the size its content asks for and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The sheet opens on its button, not on the first value.
    close->setFocus();

    // Comes last because apply fills the pending rows and the chart, which must all exist by then.
    startLoading();
}

void SessionInfoSheet::addRow(const QString &title, QWidget *value)
{
    auto *label = new QLabel(title, this);
    label->setFont(StatsStyle::font(12, QFont::Medium));
    useSecondaryColor(label, palette());
    // An empty QGridLayout already reports one row, so the first entry lands in row 1 and row 0
    // stays empty, without harm to the look.
    const int row = m_grid->rowCount();
    m_grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_grid->addWidget(value, row, 1);
    m_values.insert(title, value);
}

// A selectable value becomes a read-only field, others an elided label. Both shorten in the middle
// and carry the full text as tool tip.
void SessionInfoSheet::addTextRow(const QString &title, const QString &value, bool monospaced, bool selectable)
{
    const QFont font = monospaced ? [] {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPixelSize(11);
        return fixed;
    }()
                                  : StatsStyle::font(12);
    if (selectable) {
        addRow(title, new SelectableValue(value, font, this));
        return;
    }
    auto *label = new ElidedLabel(value, Qt::ElideMiddle, this);
    label->setFont(font);
    label->setToolTip(value);
    addRow(title, label);
}

bool SessionInfoSheet::hasRow(const QString &title) const
{
    return m_values.contains(title);
}

std::optional<QString> SessionInfoSheet::value(const QString &title) const
{
    if (const auto pending = m_pending.constFind(title); pending != m_pending.cend())
        return (*pending)->value();
    // An unknown title gives a null widget; both casts then fail and the result is nothing.
    const QWidget *widget = m_values.value(title);
    if (const auto *label = qobject_cast<const ElidedLabel *>(widget))
        return label->text();
    // SelectableValue has no Q_OBJECT, so qobject_cast cannot be used for it. The full text is
    // returned, not the shortened one on display.
    if (const auto *field = dynamic_cast<const SelectableValue *>(widget))
        return field->fullText();
    return std::nullopt;
}

void SessionInfoSheet::startLoading()
{
    const QPointer<SessionInfoSheet> self(this);
    // The worker gets copies of the session and the project and never touches the dialog's
    // members.
    StatsWorkers::shared().start([self, session = m_session, project = m_project] {
        const auto transcript = SessionTranscript::read(session, project, SessionTranscript::Messages::Whole);
        // The same condition under which the constructor adds the subagents row, so that row and
        // its value come together.
        const bool withSubagents = session.providerType() == Agent::ProviderType::Claude;
        auto rows = SessionInfo::statisticRows(transcript.messages, transcript.records,
                                               withSubagents ? &transcript.subagents : nullptr);
        // Where the agent records usage apart from the messages, the chart reads the same records as the rows.
        auto series = transcript.records ? UsageSeries::of(*transcript.records) : UsageSeries::of(transcript.messages);
        auto workingDirectory = ResumeCommand::recordedWorkingDirectory(session);
        // The weak pointer crosses threads and is looked at on the main thread only.
        runOnMainThread([self, rows = std::move(rows), series = std::move(series),
                         workingDirectory = std::move(workingDirectory)]() mutable {
            // The dialog may have been closed and deleted while the worker was reading; the result
            // is then dropped.
            if (self)
                self->apply(rows, std::move(series), std::move(workingDirectory));
        });
    });
}

void SessionInfoSheet::apply(const QHash<QString, QString> &rows, UsageSeries series, std::optional<QString> workingDirectory)
{
    // Goes over the waiting rows, not the computed ones, so that every row gets a value; a
    // computed row without a widget is ignored.
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        (*it)->setValue(rows.value(it.key(), QStringLiteral("–")));
    m_chart->setSeries(std::move(series));
    m_chart->update();
    m_workingDirectory = std::move(workingDirectory);
    // Set before the signal, so that a receiver finds the rows, the chart and this flag already up
    // to date.
    m_loaded = true;
    emit loaded();
}

// Once loaded, a working directory recorded for the session takes precedence; if none was found,
// the project's folder remains the target.
void SessionInfoSheet::revealProject()
{
    // Until the transcript has been read, the project's folder.
    revealInFileManager(m_workingDirectory.value_or(m_project.path), HomeDirectory::path(), *m_workspace);
}

void showSessionInfo(QWidget *parent, const Agent::Session &session, const Agent::Project &project)
{
    // No workspace is passed, so the dialog makes its own. open returns at once, and the dialog
    // deletes itself on closing, even if the worker is still busy.
    auto *sheet = new SessionInfoSheet(session, project, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

} // namespace kestrune
