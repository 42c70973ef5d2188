#pragma once

#include "model/agent.h"
#include "search/content_search_index.h"
#include "scratch_folder.h"

#include <QString>

#include <memory>
#include <vector>

// The input of the search benchmarks: 1 GB of synthetic transcripts (800 MB of Claude Code, 200 MB of Codex)
// under a private temporary home, listed as the loader lists them. Thread: the benchmark's.
namespace kestrune::bench {

struct SearchCorpus {
    struct Listed {
        Agent::Session session;
        std::shared_ptr<const Agent::Project> project;
    };

    ScratchFolder folder;
    std::vector<Agent::Project> projects; // each with its sessions
    std::vector<Listed> sessions;
    qint64 bytes = 0;
};

// Written on first use (a minute or so), with the providers installed.
[[nodiscard]] const SearchCorpus &searchCorpus();

// Builds every session of the corpus into a new index in folder, on the given number of threads. Aborts when a
// build fails: the benchmarks need the whole index.
[[nodiscard]] std::shared_ptr<ContentSearchIndex> buildSearchIndex(const SearchCorpus &corpus, const QString &folder,
                                                                   int threads);

} // namespace kestrune::bench
