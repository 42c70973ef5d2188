#include "fuzz/targets/fuzz_targets.h"

#include "base/json.h"
#include "model/timestamp.h"

namespace kestrune::Fuzz {

void timestamp(QByteArrayView input)
{
    const std::string_view text(input.data(), size_t(input.size()));
    const auto parsed = parseTimestamp(text);
    if (const auto fast = fastISO8601Date(text))
        check(parsed == fast, "the fast shape reads the same through the general reader");
    (void)parseTimestamp(QString::fromUtf8(input));
    json::parse(text, [](const json::Element &root) {
        Date date;
        (void)decodeJson(root, date);
    });
    // The first two bytes choose the digit window, anywhere in (or past) the input.
    if (input.size() >= 2)
        (void)parseASCIIDigits(text, static_cast<unsigned char>(text[0]), static_cast<unsigned char>(text[1]) % 32);
}

} // namespace kestrune::Fuzz
