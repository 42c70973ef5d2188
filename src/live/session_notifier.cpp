/*
 * Turns successive live-session tables into desktop notifications. Each new table is compared with
 * the stored previous one, and the resulting events become requests that are delivered at once or,
 * without permission, queued until the permission question is answered. The first table only sets
 * the baseline, so sessions already running at that point are not announced. The live key serves
 * as the notification's identifier, which is how a click finds its session again.
 */
#include "live/session_notifier.h"

#include "base/user_defaults.h"
#include "platform/desktop_notifications.h"
#include "providers/session_files.h"

namespace kestrune {

namespace {

// A turn shorter than this ends without a word: the user is most likely still watching it.
constexpr double kLongTurn = 20.0;

bool isBusy(SessionActivity::State state)
{
    return state == SessionActivity::State::Working || state == SessionActivity::State::RunningCommand;
}

bool needsUser(SessionActivity::State state)
{
    return state == SessionActivity::State::AwaitingApproval || state == SessionActivity::State::AskedQuestion;
}

} // namespace

SessionNotifier &SessionNotifier::shared()
{
    static SessionNotifier notifier;
    return notifier;
}

// The deliver callback keeps a reference to desktop, so desktop must outlive its use here.
void SessionNotifier::useDesktop(DesktopNotifications &desktop)
{
    // The desktop's notifications have a summary and a body: the state goes first in the body.
    deliver = [&desktop](const Request &request) {
        QString body = request.subtitle;
        if (request.body)
            body += u'\n' + *request.body;
        desktop.post({request.identifier, request.title, body, request.sound});
    };
    desktop.onActivated = [this](const QString &identifier) { openNotification(identifier); };
}

bool SessionNotifier::isEnabled()
{
    return UserDefaults::standard().boolean(UserDefaultsKeys::notifyLiveSessions).value_or(true);
}

void SessionNotifier::activityChanged()
{
    activityChanged(SessionActivity::shared().byKey(), Date::now());
}

void SessionNotifier::askAuthorization()
{
    if (!requestAuthorization || m_asking)
        return;
    // Set before the call because the answer may arrive inside it; set afterwards, the flag would
    // stay true and block later questions.
    m_asking = true;
    requestAuthorization([this, alive = std::weak_ptr<int>(m_lifetime)](bool granted) {
        if (!alive.lock())
            return;
        m_asking = false;
        handleAuthorization(granted);
        // The queue is emptied whatever the answer, so a refusal drops these requests instead of
        // showing them late.
        std::vector<Request> pending = std::exchange(m_pending, {});
        if (!granted || !deliver)
            return;
        for (const Request &request : pending)
            deliver(request);
    });
}

void SessionNotifier::activityChanged(const SessionActivity::Table &current, Date now)
{
    // Runs even when notifications are off, and entries are overwritten but not removed, so a
    // session that has ended keeps its last known entry.
    for (auto it = current.cbegin(); it != current.cend(); ++it)
        m_known.insert(it.key(), it.value());
    // Without permission the service is asked again whenever there is something to tell: it may have
    // started since the last answer.
    if (m_previous && (m_authorized || requestAuthorization) && isEnabled()) {
        const bool active = isApplicationActive && isApplicationActive();
        for (const auto &[live, event] : events(*m_previous, current, now)) {
            if (active && isOnScreen && isOnScreen(live))
                continue;
            Request told = request(live, event, previewText ? previewText(live) : std::nullopt);
            if (m_authorized) {
                if (deliver)
                    deliver(told);
            } else {
                m_pending.push_back(std::move(told));
            }
        }
        // If a question is already open, this call returns early and that question's answer
        // handles the newly queued requests too.
        if (!m_pending.empty())
            askAuthorization();
    }
    // Stored even when nothing may be told, so switching notifications on later does not replay
    // older changes.
    m_previous = current;
}

void SessionNotifier::openNotification(const QString &key)
{
    const auto &table = SessionActivity::shared().byKey();
    auto found = table.constFind(key);
    if (found == table.cend()) {
        // The current table is tried first because its entry is the newer one; this copy serves
        // sessions that have left it.
        found = m_known.constFind(key);
        if (found == m_known.cend())
            return;
    }
    if (open)
        open(*found);
}

std::vector<std::pair<SessionActivity::Live, SessionNotifier::Event>>
SessionNotifier::events(const SessionActivity::Table &previous, const SessionActivity::Table &current, Date now)
{
    std::vector<std::pair<SessionActivity::Live, Event>> found;
    for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
        const SessionActivity::Live &old = it.value();
        const auto still = current.constFind(it.key());
        if (still == current.cend()) {
            // A session that vanishes while idle or waiting for the user ended between turns and
            // yields no event.
            if (isBusy(old.state))
                found.emplace_back(old, Event{Event::Kind::Stopped});
            continue;
        }
        const SessionActivity::Live &fresh = *still;
        // Time counts from the start of the busy state just left: 20 s is reported, 19 s is not.
        if (isBusy(old.state) && fresh.state == SessionActivity::State::Waiting
            && now.secondsSince(old.since) >= kLongTurn)
            found.emplace_back(fresh, Event{Event::Kind::Finished});
        // Going from a question to an approval is told again, while staying in either state is
        // not.
        if (needsUser(fresh.state) && fresh.state != old.state)
            found.emplace_back(fresh, Event{Event::Kind::NeedsYou, fresh.state});
    }
    // Sessions absent from the previous table were not visited above; they matter only if they
    // already need the user.
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        if (!previous.contains(it.key()) && needsUser(it->state))
            found.emplace_back(*it, Event{Event::Kind::NeedsYou, it->state});
    }
    return found;
}

SessionNotifier::Request SessionNotifier::request(const SessionActivity::Live &live, Event event,
                                                  const std::optional<QString> &preview)
{
    Request request;
    request.identifier = SessionActivity::key(live.provider, live.sessionId);
    // Trailing slashes are cut before taking the last component: "/work/app//" becomes
    // "/work/app", while "/" becomes empty.
    QStringView folder = live.cwd;
    while (folder.endsWith(u'/'))
        folder.chop(1);
    request.title = SessionFiles::lastComponent(folder);
    if (request.title.isEmpty())
        request.title = Agent::displayName(live.provider);
    switch (event.kind) {
    case Event::Kind::NeedsYou: request.subtitle = stateTitle(event.state); break;
    case Event::Kind::Finished: request.subtitle = QStringLiteral("Finished. Waiting for input"); break;
    case Event::Kind::Stopped: request.subtitle = QStringLiteral("Stopped mid-turn"); break;
    }
    // A preview that starts like a tag is the agent's own markup, not something the user wrote.
    if (preview && !preview->startsWith(u'<'))
        request.body = preview;
    request.sound = event.kind != Event::Kind::Finished;
    return request;
}

} // namespace kestrune
