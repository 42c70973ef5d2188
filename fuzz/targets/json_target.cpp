/*
 * Checks that JSON survives a round trip through AnyCodable and JsonWriter. Each parsed line
 * becomes a value, the recursive write turns it into bytes, and a second parse must yield an equal
 * value.
 */
#include "fuzz/targets/fuzz_targets.h"

#include "base/json.h"
#include "base/json_writer.h"
#include "model/any_codable.h"

namespace kestrune::Fuzz {

namespace {

// Calls itself for members and items, so it goes as deep as the value nests: {"a":[1]} gives an
// object, key a, an array, 1, then both ends. Each accessor is dereferenced only under its own
// kind.
void write(JsonWriter &writer, const AnyCodable &value)
{
    switch (value.kind()) {
    case AnyCodable::Kind::Object:
        writer.beginObject();
        for (const auto &[key, member] : *value.object()) {
            writer.key(key.toStdString());
            write(writer, member);
        }
        writer.endObject();
        return;
    case AnyCodable::Kind::Array:
        writer.beginArray();
        for (const AnyCodable &item : *value.array())
            write(writer, item);
        writer.endArray();
        return;
    case AnyCodable::Kind::Text: writer.value(*value.text()); return;
    case AnyCodable::Kind::Number: writer.value(*value.number()); return;
    case AnyCodable::Kind::Boolean: writer.value(*value.boolean()); return;
    case AnyCodable::Kind::Null: writer.null(); return;
    }
}

} // namespace

// Every line that parses is decoded, written back and parsed again: the writer's escaping and numbers must
// give the same value.
void json(QByteArrayView input)
{
    json::forEachLine(input.toByteArray(), [](const json::Element &root, qsizetype) {
        AnyCodable value;
        (void)decodeJson(root, value);
        JsonWriter writer;
        write(writer, value);
        const QByteArray written = writer.takeBytes();
        // The view points into written, which has to outlive the parse.
        const bool parsed = json::parse(std::string_view(written.data(), size_t(written.size())),
                                        [&](const json::Element &again) {
                                            AnyCodable reread;
                                            (void)decodeJson(again, reread);
                                            check(reread == value, "written JSON reads back as the same value");
                                        });
        // The comparison runs only inside the callback, so output that fails to parse has to be
        // caught here.
        check(parsed, "written JSON parses");
    });
}

} // namespace kestrune::Fuzz
