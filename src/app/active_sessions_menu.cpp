/*
 * Turns the live sessions into sorted, titled entries and builds a menu from them. Entries are
 * plain data, so the sorting and naming need no menu; filling then draws a state dot for each
 * entry and wires its click to the caller's callback by key. A session that resolves to no loaded
 * one is still listed, but disabled.
 */
#include "app/active_sessions_menu.h"

#include "live/live_session_resolution.h"
#include "model/text_helpers.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>

#include <algorithm>

namespace kestrune::ActiveSessionsMenu {
namespace {

// Empty for an empty path or one ending in a slash: "/src/app" gives "app", "/src/app/" gives "".
QString lastComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

std::vector<Entry> entries(const QHash<QString, SessionActivity::Live> &live, std::span<const Agent::Project> projects)
{
    std::vector<std::pair<QString, SessionActivity::Live>> sorted(live.keyValueBegin(), live.keyValueEnd());
    // The key breaks the last tie: QHash iterates in no fixed order, so without it equal sessions
    // could swap places between two openings.
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        if (a.second.state != b.second.state)
            return a.second.state < b.second.state;
        if (a.second.since != b.second.since)
            return a.second.since.secondsSince1970() > b.second.since.secondsSince1970();
        return a.first < b.first;
    });
    std::vector<Entry> result;
    result.reserve(sorted.size());
    for (const auto &[key, entry] : sorted) {
        const auto resolved = resolveLiveSession(entry, projects);
        auto name = lastComponent(entry.cwd);
        if (name.isEmpty() && resolved)
            name = lastComponent(resolved->second.path);
        if (name.isEmpty())
            name = Agent::displayName(entry.provider);
        auto title = name + QStringLiteral(" · ") + stateTitle(entry.state);
        if (resolved) {
            // A preview that begins with "<" is left out of the title.
            if (const auto preview = resolved->first.previewText(); preview && !preview->startsWith(u'<'))
                title += QStringLiteral(" · ") + previewLine(*preview, 40).value_or(*preview);
        }
        result.push_back(Entry{key, title, entry.state, resolved.has_value()});
    }
    return result;
}

QIcon stateDot(SessionActivity::State state)
{
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1;
    // The pixmap is sized in device pixels but painted in logical ones: at ratio 2 it holds 20 ×
    // 20 pixels and the oval below still spans 1 to 9.
    QPixmap pixmap(QSize(10, 10) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF oval(1, 1, 8, 8);
    if (state == SessionActivity::State::Waiting) {
        painter.setPen(QPen(stateColor(state), 1.5));
        painter.setBrush(Qt::NoBrush);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(stateColor(state));
    }
    painter.drawEllipse(oval);
    painter.end();
    return QIcon(pixmap);
}

void fill(QMenu &menu, std::span<const Entry> entries, const std::function<void(const QString &key)> &open)
{
    menu.clear();
    if (entries.empty()) {
        menu.addAction(QStringLiteral("No Active Sessions"))->setEnabled(false);
        return;
    }
    menu.addSection(QStringLiteral("Active Sessions"));
    for (const auto &entry : entries) {
        auto *action = menu.addAction(stateDot(entry.state), entry.title);
        action->setData(entry.key);
        action->setEnabled(entry.enabled);
        // The callback and key are copied, since the click comes after the caller's entries may be
        // gone.
        QObject::connect(action, &QAction::triggered, &menu, [open, key = entry.key] { open(key); });
    }
}

} // namespace kestrune::ActiveSessionsMenu
