#pragma once

#include "model/agent.h"
#include "search/content_search_index.h"
#include "search/search_snippet.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QThreadPool;

// The global search apart from its panel: what the user typed turned into hits, over a candidate list taken from
// the loader's projects, newest session first. With project tokens and no text it lists the matching projects'
// newest sessions; with text of two characters or more it matches the text against each candidate's metadata
// (last message and project path), then scans the indexed text of the others. Nothing is tokenised or scored:
// a match is a byte substring of lowered UTF-8, and hits keep the candidates' order.
// Thread: any; a run blocks its caller and scans on the process's scan pool.
namespace kestrune::GlobalSearch {

constexpr qsizetype kListingLimit = 40;
constexpr qsizetype kMetadataLimit = 40;
constexpr qsizetype kContentLimit = 30;

// One session the search looks at, with its project.
struct Candidate {
    Agent::Session session;
    std::shared_ptr<const Agent::Project> project;
};

// A query split into its free text and its project tokens ("proj:web" or "project:web", lowered).
struct ParsedQuery {
    QString text;
    QStringList tokens;

    bool operator==(const ParsedQuery &) const = default;
};

// Words are split at white space; "proj:" and "project:" words (any case) give tokens, a bare prefix is
// dropped, every other word is kept as typed, joined by single spaces.
[[nodiscard]] ParsedQuery parseQuery(const QString &query);

// Every session of the projects, newest first (equal dates keep the projects' order).
[[nodiscard]] std::vector<Candidate> gatherSessionPairs(std::span<const Agent::Project> projects);
// The lowered metadata of each candidate (its last message, "\n", its project's path), composed like indexed
// text. Texts are cached for the process; each call replaces the cache by the texts of its own list.
[[nodiscard]] std::vector<QByteArray> metadataBlobs(std::span<const Candidate> candidates);

// One row of the results.
struct Hit {
    Agent::Session session;
    std::shared_ptr<const Agent::Project> project;
    QString title;    // a listing or metadata hit: the last message, else the date label; a content hit: the line
    QString subtitle; // the project's display path, " · ", the session's date label
    bool isContentMatch = false;
    QString query; // the text the hit was found for; empty for a listing
    std::optional<QString> context; // a content hit's next line
};

// A hit of a listing (query empty) or of the metadata pass; home shortens the project path.
[[nodiscard]] Hit metadataHit(const Candidate &candidate, const QString &query, QStringView home);
[[nodiscard]] Hit contentHit(const Candidate &candidate, const SearchSnippet &snippet, const QString &query,
                             QStringView home);

// A match of the content pass.
struct ContentMatch {
    Candidate candidate;
    SearchSnippet snippet;
};

// Where a run's results go, on the run's thread, in this order: the listing (and nothing else), or the metadata
// hits, then content batches, then the end of the content pass. isCurrent is asked before each step; once it
// says no, nothing more is delivered, not even a batch already gathered.
struct Sink {
    std::function<bool()> isCurrent;
    std::function<void(std::vector<Candidate> candidates)> listing;
    std::function<void(std::vector<Candidate> candidates)> metadata;
    std::function<void(std::vector<ContentMatch> batch)> content;
    std::function<void(qsizetype unindexed, qsizetype total)> finished;
};

struct RunOptions {
    // Between the metadata hits and the content pass, so that fast typing never reaches the index.
    std::chrono::nanoseconds pause = std::chrono::milliseconds(60);
    // Content hits after the first are delivered at most this often (plus once at the end).
    std::chrono::nanoseconds batchInterval = std::chrono::milliseconds(150);
    // The scans of the content pass; the process's scan pool when null.
    QThreadPool *scanPool = nullptr;
};

// One search: blobs are metadataBlobs(candidates); index serves the texts. Blocks until the run ends.
void run(std::span<const Candidate> candidates, std::span<const QByteArray> blobs, const ParsedQuery &query,
         ContentSearchIndex &index, const Sink &sink, const RunOptions &options = {});

} // namespace kestrune::GlobalSearch
