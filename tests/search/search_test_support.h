/*
 * Opens a ContentSearchIndex inside a temporary directory and gives it callbacks that read and
 * fill the harness's own members. Time stands still until a test changes clock, and a scheduled
 * save waits in saves until the test calls it. The free helpers build a session, commit a text
 * under its key and turn a found entry back into bytes to compare.
 */
#pragma once

// Shared by the search tests: a temporary index folder with a clock and a save scheduler the test controls.

#include "search/content_search_index.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kestrune::testing {

// The callbacks from options() hold a pointer to this object, so it must stay in place and outlive
// every index opened with them.
class IndexHarness {
public:
    QTemporaryDir root;
    Date clock{1'700'000'000};
    // saveDelays[i] is the delay asked for with saves[i]; it is recorded, not waited for.
    std::vector<double> saveDelays;
    std::vector<std::function<void()>> saves;
    // Looked up at each step, so a test may set it after open(); while unset, each step is
    // answered with true.
    std::function<bool(ContentSearchIndex::SaveStep)> saveProbe;

    [[nodiscard]] QString folder() const { return root.path() + QStringLiteral("/index"); }

    [[nodiscard]] ContentSearchIndex::Options options()
    {
        ContentSearchIndex::Options options;
        options.now = [this] { return clock; };
        options.schedule = [this](double seconds, std::function<void()> task) {
            saveDelays.push_back(seconds);
            saves.push_back(std::move(task));
        };
        options.saveProbe = [this](ContentSearchIndex::SaveStep step) { return !saveProbe || saveProbe(step); };
        return options;
    }

    [[nodiscard]] std::shared_ptr<ContentSearchIndex> open() { return ContentSearchIndex::create(folder(), options()); }

    // The names in the index folder, sorted.
    [[nodiscard]] QStringList names() const
    {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    void writeFile(const QString &name, const QByteArray &bytes) const
    {
        QDir().mkpath(folder());
        writeFileAt(folder() + u'/' + name, bytes);
    }

    static void writeFileAt(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        // A failed assertion leaves only this function; the caller runs on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    [[nodiscard]] QByteArray readFile(const QString &name) const
    {
        QFile file(folder() + u'/' + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Writes the text as a new pair and commits it for the session, as a whole-transcript build does.
inline ContentSearchIndex::Record commitText(ContentSearchIndex &index, const Agent::Session &session,
                                             const QByteArray &text, double modified = 1000)
{
    ContentSearchIndex::Record record;
    // With an empty text or an index that is not writable no files are written, and a failed write
    // gives an empty name; the record is committed in each case.
    if (!text.isEmpty() && index.isWritable())
        record.file = index.writeNewFiles(text, session.key()).value_or(QString());
    record.sourceModified = modified;
    record.sourceSize = text.size();
    record.textLength = text.size();
    record.builtAt = modified;
    record.empty = text.isEmpty();
    index.commit(record, session.key(), text);
    return record;
}

// The marker keeps a missing entry apart from one whose text is empty.
inline QByteArray textOf(const std::optional<ContentSearchIndex::Entry> &entry)
{
    return entry ? entry->original.view().toByteArray() : QByteArray("<none>");
}

inline Agent::Session session(const QString &path, Agent::ProviderType kind = Agent::ProviderType::Claude,
                              Date modified = Date(1000))
{
    const qsizetype slash = path.lastIndexOf(u'/');
    QString id = path.mid(slash + 1);
    // Cuts the last extension: /a/b.c.txt gives b.c, while a name whose only dot comes first stays
    // whole.
    id.truncate(id.lastIndexOf(u'.') > 0 ? id.lastIndexOf(u'.') : id.size());
    return Agent::Session(std::nullopt, id, path, QStringLiteral("p"), modified, kind);
}

} // namespace kestrune::testing
