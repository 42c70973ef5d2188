#pragma once

#include "live/session_activity.h"

#include <QHash>
#include <QIcon>
#include <QString>

#include <functional>
#include <span>
#include <vector>

class QMenu;

namespace kestrune {

// The menu of live sessions: the tray icon's menu and "Window ▸ Active Sessions", rebuilt from the live
// sessions each time it opens. Thread: main only.
namespace ActiveSessionsMenu {

struct Entry {
    QString key; // "<kind raw value>|<session id>"
    QString title;
    SessionActivity::State state;
    bool enabled = false; // the entry resolved to a loaded session
};

// The entries for the live sessions, by state (approval first), later state starts first within one.
[[nodiscard]] std::vector<Entry> entries(const QHash<QString, SessionActivity::Live> &live,
                                         std::span<const Agent::Project> projects);

// Replaces the menu's items: "No Active Sessions" disabled, or a "Active Sessions" header and one item per
// entry with its state dot; a click calls open with the entry's key.
void fill(QMenu &menu, std::span<const Entry> entries, const std::function<void(const QString &key)> &open);

// The 10 × 10 dot of a state: a ring for waiting, filled otherwise.
[[nodiscard]] QIcon stateDot(SessionActivity::State state);

} // namespace ActiveSessionsMenu
} // namespace kestrune
