#pragma once

#include "model/provider_type.h"

#include <QFrame>
#include <QHash>

class QCheckBox;
class QPushButton;

namespace kestrune {

// The small panel in which the user picks the agents whose sessions the sidebar lists: a checkbox, mark,
// name and session count per kind (every kind but the unknown one, by name), and "Select All" and "None".
// Every change goes straight to the shared agent filter, which saves it and posts its notification once.
// Made anew each time it opens, with the counts of that moment. Thread: main only.
class AgentFilterPopover final : public QFrame {
    Q_OBJECT
public:
    explicit AgentFilterPopover(const QHash<Agent::ProviderType, int> &sessionCounts, QWidget *parent = nullptr);

    // Shows the panel as a popup under the anchor; it deletes itself when it closes.
    void popUp(QWidget *anchor);

    [[nodiscard]] QCheckBox *checkbox(Agent::ProviderType type) const { return m_checkboxes.value(type); }
    [[nodiscard]] QPushButton &selectAllButton() const { return *m_selectAll; }
    [[nodiscard]] QPushButton &selectNoneButton() const { return *m_selectNone; }

private:
    void setAllDisabled(bool disabled);
    void refreshCheckboxes();

    QHash<Agent::ProviderType, QCheckBox *> m_checkboxes;
    QPushButton *m_selectAll = nullptr;
    QPushButton *m_selectNone = nullptr;
};

} // namespace kestrune
