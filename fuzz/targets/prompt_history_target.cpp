#include "fuzz/targets/fuzz_targets.h"

#include "providers/claude/history_parser.h"

namespace kestrune::Fuzz {

void promptHistory(QByteArrayView input)
{
    QHash<QString, HistoryParser::ProjectSnapshot> whole;
    HistoryParser::fold(input.toByteArray(), whole);

    // The history is read in appended pieces: folding them one after the other must give what one read gives.
    const qsizetype cut = input.indexOf('\n') + 1;
    QHash<QString, HistoryParser::ProjectSnapshot> pieces;
    HistoryParser::fold(input.first(cut).toByteArray(), pieces);
    HistoryParser::fold(input.sliced(cut).toByteArray(), pieces);
    check(pieces == whole, "folding in pieces equals folding at once");
}

} // namespace kestrune::Fuzz
