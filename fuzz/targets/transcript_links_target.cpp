#include "fuzz/targets/fuzz_targets.h"

#include "model/transcript_links.h"

namespace kestrune::Fuzz {

void transcriptLinks(QByteArrayView input)
{
    const QString text = QString::fromUtf8(input);
    (void)TranscriptLinks::isSafeComponent(text);
    (void)TranscriptLinks::parentSessionId(text);
    const auto link = TranscriptLinks::fromUrl(QStringView(text));
    if (!link)
        return;
    // A link read from a URL, written and read again, must write the same URL.
    const auto written = TranscriptLinks::url(*link);
    if (!written)
        return;
    const auto reread = TranscriptLinks::fromUrl(QStringView(written->toString(QUrl::FullyEncoded)));
    check(reread.has_value(), "a written link reads back");
    check(TranscriptLinks::url(*reread) == written, "a link survives writing and reading");
}

} // namespace kestrune::Fuzz
