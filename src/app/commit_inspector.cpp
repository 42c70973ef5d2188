#include "app/commit_inspector.h"

#include "app/hover_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrune {

CommitInspector::CommitInspector(QWidget *parent) : QWidget(parent)
{
    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *close = new HoverButton(QStringLiteral("xmark"), QStringLiteral("Close"), this);
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (onClose)
            onClose();
    });
    auto *top = new QHBoxLayout;
    top->addWidget(m_label, 1);
    top->addWidget(close, 0, Qt::AlignTop);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 8, 8);
    layout->addLayout(top);
    layout->addStretch(1);
}

void CommitInspector::load(const QString &sha, const QString &repository)
{
    if (sha == m_sha && repository == m_repository)
        return;
    // FIXME: the diff itself comes with the commit view.
    m_sha = sha;
    m_repository = repository;
    m_label->setText(QStringLiteral("Commit ") + sha.left(12) + QStringLiteral("\n") + repository);
}

} // namespace kestrune
