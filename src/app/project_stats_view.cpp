#include "app/project_stats_view.h"

#include "app/theme.h"
#include "store/home_directory.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrune {

ProjectStatsView::ProjectStatsView(QWidget *parent) : QWidget(parent)
{
    m_title = new QLabel(this);
    auto titleFont = m_title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_summary = new QLabel(this);
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->addWidget(m_title);
    layout->addWidget(m_summary);
    layout->addStretch(1);
}

void ProjectStatsView::show(const Agent::Project &project)
{
    // FIXME: statistics, charts and the session list come with the statistics subsystem.
    m_title->setText(project.displayPath(HomeDirectory::path()));
    const auto count = project.sessions.size();
    m_summary->setText(count == 1 ? QStringLiteral("1 session") : QString::number(count) + QStringLiteral(" sessions"));
}

void ProjectStatsView::paintEvent(QPaintEvent *)
{
    // An overlay: it hides the chat under it.
    QPainter(this).fillRect(rect(), Theme::color(ColorRole::ContentBackground, palette()));
}

} // namespace kestrune
