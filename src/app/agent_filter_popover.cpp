/*
 * Builds a popup with one checkbox row per listed agent kind and keeps it in step with the shared
 * filter. A click on a checkbox changes that one kind in the filter, while the two buttons replace
 * the whole disabled set, save, notify and then read the filter back into the checkboxes. The
 * filter holds what is hidden, so a checked box means the kind is absent from its set.
 */
#include "app/agent_filter_popover.h"

#include "app/symbols.h"
#include "app/theme.h"
#include "base/notification_center.h"
#include "model/agent_filter.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {
namespace {

QFont sizedFont(const QFont &base, int pixels)
{
    QFont font = base;
    font.setPixelSize(pixels);
    return font;
}

} // namespace

AgentFilterPopover::AgentFilterPopover(const QHash<Agent::ProviderType, int> &sessionCounts, QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
    // Closing destroys the panel, so a pointer to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto *stack = new QVBoxLayout(this);
    stack->setSpacing(7);
    stack->setContentsMargins(14, 12, 14, 12);
    setMinimumWidth(232);

    const auto &disabled = AgentFilter::shared().disabled();
    for (const Agent::ProviderType type : Agent::providerTypesSortedByDisplayName()) {
        // Made without a parent: adding the row to the stack below hands over its ownership.
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *checkbox = new QCheckBox(this);
        // The raw value kept as the object name is what the click handler turns back into a kind,
        // so the name must not be changed to something else.
        checkbox->setObjectName(Agent::rawValue(type));
        checkbox->setAccessibleName(Agent::displayName(type));
        checkbox->setChecked(!disabled.contains(type));
        // clicked, not toggled: only the user's own change goes to the filter.
        connect(checkbox, &QCheckBox::clicked, this, [checkbox](bool checked) {
            if (const auto kind = Agent::providerTypeFromRaw(checkbox->objectName())) {
                AgentFilter::shared().setProvider(*kind, checked ? AgentFilter::State::Enabled
                                                                 : AgentFilter::State::Disabled);
            }
        });
        m_checkboxes.insert(type, checkbox);
        row->addWidget(checkbox);
        auto *icon = new QLabel(this);
        icon->setFixedSize(18, 18);
        icon->setPixmap(agentIcon(type, 18, devicePixelRatioF()));
        row->addWidget(icon);
        auto *name = new QLabel(Agent::displayName(type), this);
        name->setFont(sizedFont(font(), 12));
        row->addWidget(name, 1);
        // A kind missing from the counts yields 0 and, like a real zero, shows no number.
        if (const int count = sessionCounts.value(type); count >= 1) {
            auto *number = new QLabel(QString::number(count), this);
            number->setObjectName(QStringLiteral("count"));
            number->setFont(sizedFont(font(), 11));
            QPalette palette = number->palette();
            palette.setColor(QPalette::WindowText, Theme::color(ColorRole::SecondaryLabel, palette));
            number->setPalette(palette);
            number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            row->addWidget(number);
        }
        stack->addLayout(row);
    }

    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    stack->addWidget(separator);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    const auto makeButton = [this](const QString &title) {
        auto *button = new QPushButton(title, this);
        button->setFlat(true);
        button->setFont(sizedFont(font(), 12));
        QPalette palette = button->palette();
        // The highlight colour on a flat button makes it read as a link.
        palette.setColor(QPalette::ButtonText, palette.color(QPalette::Highlight));
        button->setPalette(palette);
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    m_selectAll = makeButton(QStringLiteral("Select All"));
    m_selectNone = makeButton(QStringLiteral("None"));
    connect(m_selectAll, &QPushButton::clicked, this, [this] { setAllDisabled(false); });
    connect(m_selectNone, &QPushButton::clicked, this, [this] { setAllDisabled(true); });
    buttons->addWidget(m_selectAll);
    buttons->addStretch(1);
    buttons->addWidget(m_selectNone);
    stack->addLayout(buttons);
}

void AgentFilterPopover::popUp(QWidget *anchor)
{
    // The size is settled before the panel is placed and shown. Its position is in global
    // coordinates because a popup is a window of its own: left edges aligned, 2 below the anchor.
    adjustSize();
    move(anchor->mapToGlobal(QPoint(0, anchor->height() + 2)));
    show();
}

void AgentFilterPopover::setAllDisabled(bool disabled)
{
    // Left empty, this set hides nothing, which is what "Select All" needs.
    QSet<Agent::ProviderType> hidden;
    if (disabled) {
        const auto listed = Agent::providerTypesSortedByDisplayName();
        hidden = QSet<Agent::ProviderType>(listed.begin(), listed.end());
    }
    auto &filter = AgentFilter::shared();
    // The new set is in place and saved before the single notification, so observers that read the
    // filter see the final state and are not called once per kind.
    filter.setDisabled(std::move(hidden));
    filter.save();
    NotificationCenter::shared().post(AgentFilter::didChangeNotification);
    refreshCheckboxes();
}

void AgentFilterPopover::refreshCheckboxes()
{
    const auto &disabled = AgentFilter::shared().disabled();
    // Setting a checkbox from code emits toggled but not clicked, so this does not write back to
    // the filter.
    for (auto it = m_checkboxes.cbegin(); it != m_checkboxes.cend(); ++it)
        it.value()->setChecked(!disabled.contains(it.key()));
}

} // namespace kestrune
