#include "fuzz/targets/fuzz_targets.h"

#include "store/git.h"

namespace kestrune::Fuzz {

// What `git show -s` printed for a commit, from a repository that may hold anything: a header that reads has a
// commit hash and a subject of one line.
void gitCommitHeader(QByteArrayView input)
{
    const auto header = Git::commitHeader(input.toByteArray());
    if (!header)
        return;
    check(Git::isCommitHash(header->sha), "a header's hash is a commit hash");
    check(!header->subject.contains(u'\n'), "a subject is one line");
}

} // namespace kestrune::Fuzz
