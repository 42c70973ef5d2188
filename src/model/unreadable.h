#pragma once

#include "model/provider_type.h"
#include "model/read_error.h"

#include <QSet>
#include <QString>

#include <mutex>
#include <vector>

namespace kestrune {

// A part of an agent's store that a listing could not read: the file or folder and one line of reason.
// Listings leave such parts out (fewer entries, never a failed listing); these reports say why.
struct Unreadable {
    Agent::ProviderType kind = Agent::ProviderType::Unknown;
    QString path;
    QString error;
    bool operator==(const Unreadable &) const = default;
};

// Collects the reports of listings. Whoever runs a provider's listing (the loader, tools) opens a Scope on
// the thread that runs it; reportUnreadable() from anywhere inside, however deep in the provider, lands in
// that scope's log, with the scope's kind. Outside a scope a report goes nowhere: loading one session's
// messages reports its failure as its result instead. Thread: any (internally locked).
class UnreadableLog final {
public:
    // Makes reports on this thread go to log, as kind's, until destroyed. Scopes nest: the innermost wins.
    class Scope final {
    public:
        Scope(UnreadableLog &log, Agent::ProviderType kind);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        UnreadableLog *m_previousLog;
        Agent::ProviderType m_previousKind;
    };

    // Adds the report unless an equal one is there already.
    void add(Unreadable report);
    // The reports so far, in the order they came, and empties the log.
    [[nodiscard]] std::vector<Unreadable> take();

private:
    std::mutex m_mutex;
    std::vector<Unreadable> m_reports;
    QSet<QString> m_seen; // kind, path and error of every report in m_reports
};

// The longest path and error a report keeps, in characters: a store can name a path of any length, and one
// line of error is what a user reads.
inline constexpr int kUnreadableTextLimit = 1000;

// Reports path as unreadable to the current thread's scope, if any. error: one line a user can act on. Both
// are cut to kUnreadableTextLimit characters.
void reportUnreadable(const QString &path, const QString &error);
// The same with a read error's message; NotFound is no report (a store part that is simply absent).
void reportUnreadable(const QString &path, const ReadError &error);

} // namespace kestrune
