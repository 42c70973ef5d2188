// The search index's manifest file and the names of its pair files.
#include "search/content_search_index.h"

#include "base/json.h"
#include "base/json_writer.h"

namespace kestrune {

namespace {

constexpr qsizetype kHashLength = 32;
// The base-36 text of a 64-bit number has at most 13 digits.
constexpr qsizetype kMaximumSuffixLength = 13;

bool decodeRecord(const json::Element &value, ContentSearchIndex::Record &record)
{
    json::Fields fields(value);
    fields.required("file", record.file);
    fields.required("sourceModified", record.sourceModified);
    fields.required("sourceSize", record.sourceSize);
    fields.optional("cursor", record.cursor);
    fields.required("textLength", record.textLength);
    fields.required("builtAt", record.builtAt);
    fields.required("empty", record.empty);
    std::optional<bool> unfinishedTail;
    fields.optional("unfinishedTail", unfinishedTail);
    record.unfinishedTail = unfinishedTail.value_or(false);
    // A name that is no stem could point outside the folder, and a negative length at nothing at all.
    return fields.ok() && record.textLength >= 0 && record.sourceSize >= 0
           && (record.file.isEmpty() || ContentSearchIndex::isStem(record.file));
}

} // namespace

std::optional<ContentSearchIndex::Manifest> ContentSearchIndex::Manifest::decode(QByteArrayView bytes)
{
    std::optional<Manifest> decoded;
    json::parse(std::string_view(bytes.data(), size_t(bytes.size())), [&](const json::Element &root) {
        json::Fields fields(root);
        Manifest manifest;
        fields.required("version", manifest.version);
        const auto records = fields.find("records");
        json::Object object;
        if (!fields || !records || records->get(object) != simdjson::SUCCESS)
            return;
        manifest.records.reserve(qsizetype(object.size()));
        for (const auto member : object) {
            Record record;
            if (!decodeRecord(member.value, record))
                return;
            manifest.records.insert(toQString(member.key), std::move(record));
        }
        decoded = std::move(manifest);
    });
    return decoded;
}

QByteArray ContentSearchIndex::Manifest::encode() const
{
    return *encode({});
}

std::optional<QByteArray> ContentSearchIndex::Manifest::encode(const std::function<bool()> &stop) const
{
    // Tens of thousands of records take a while on a loaded machine: asked every so many.
    constexpr qsizetype kRecordsBetweenStops = 256;
    // More than a record with a long path and a cursor takes: room that is never written costs no memory.
    constexpr qsizetype kBytesPerRecord = 512;
    JsonWriter writer;
    writer.reserve(records.size() * kBytesPerRecord);
    writer.beginObject();
    writer.key("version").value(version);
    writer.key("records").beginObject();
    qsizetype written = 0;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        if (stop && written++ % kRecordsBetweenStops == 0 && stop())
            return std::nullopt;
        const Record &record = *it;
        const QByteArray name = it.key().toUtf8();
        writer.key(std::string_view(name.constData(), size_t(name.size()))).beginObject();
        writer.key("file").value(record.file);
        writer.key("sourceModified").value(record.sourceModified);
        writer.key("sourceSize").value(record.sourceSize);
        if (record.cursor) {
            writer.key("cursor");
            writeJson(writer, *record.cursor);
        }
        writer.key("textLength").value(record.textLength);
        writer.key("builtAt").value(record.builtAt);
        writer.key("empty").value(record.empty);
        if (record.unfinishedTail)
            writer.key("unfinishedTail").value(true);
        writer.endObject();
    }
    writer.endObject();
    writer.endObject();
    return writer.takeBytes();
}

bool ContentSearchIndex::isStem(QStringView text)
{
    if (text.size() < kHashLength + 2 || text.size() > kHashLength + 1 + kMaximumSuffixLength
        || text[kHashLength] != u'-')
        return false;
    for (qsizetype index = 0; index < text.size(); ++index) {
        if (index == kHashLength)
            continue;
        const char16_t unit = text[index].unicode();
        const bool digit = unit >= u'0' && unit <= u'9';
        const bool letter = index < kHashLength ? unit >= u'a' && unit <= u'f' : unit >= u'a' && unit <= u'z';
        if (!digit && !letter)
            return false;
    }
    // No leading zeros: base 36 is written without them.
    return text[kHashLength + 1] != u'0' || text.size() == kHashLength + 2;
}

bool ContentSearchIndex::isPairFileName(QStringView name)
{
    return (name.endsWith(u".txt") || name.endsWith(u".low")) && isStem(name.first(name.size() - 4));
}

} // namespace kestrune
