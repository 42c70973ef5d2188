/*
 * Builds, reads and compares JSON values of any shape. decodeJson walks a parsed element
 * recursively and yields an AnyCodable tree; the accessors give a pointer into it or a copy of a
 * scalar, and nothing when another kind is held. member and textMember build on these, so a lookup
 * in the wrong kind of value ends in null.
 */
#include "model/any_codable.h"

#include "base/json.h"

namespace kestrune {

AnyCodable::AnyCodable(Object object) : m_value(std::make_shared<const Object>(std::move(object))) {}

AnyCodable::AnyCodable(Array array) : m_value(std::make_shared<const Array>(std::move(array))) {}

const AnyCodable::Object *AnyCodable::object() const
{
    const auto *held = std::get_if<std::shared_ptr<const Object>>(&m_value);
    return held ? held->get() : nullptr;
}

const AnyCodable::Array *AnyCodable::array() const
{
    const auto *held = std::get_if<std::shared_ptr<const Array>>(&m_value);
    return held ? held->get() : nullptr;
}

std::optional<double> AnyCodable::number() const
{
    if (const auto *held = std::get_if<double>(&m_value))
        return *held;
    return std::nullopt;
}

std::optional<bool> AnyCodable::boolean() const
{
    if (const auto *held = std::get_if<bool>(&m_value))
        return *held;
    return std::nullopt;
}

const AnyCodable *AnyCodable::member(const QString &key) const
{
    const auto *members = object();
    if (!members)
        return nullptr;
    const auto found = members->find(key);
    // The pointer leads into the shared tree and holds only while some value still keeps that
    // tree.
    return found == members->end() ? nullptr : &found->second;
}

const QString *AnyCodable::textMember(const QString &key) const
{
    const auto *value = member(key);
    return value ? value->text() : nullptr;
}

bool AnyCodable::operator==(const AnyCodable &other) const
{
    // kind() is the variant's index, so the Kind enumerators must stay in the order of the
    // variant's alternatives. The dereferences below rely on both sides holding the same one.
    if (kind() != other.kind())
        return false;
    switch (kind()) {
    // Contents are compared, not the shared pointers, so two trees decoded separately can be
    // equal.
    case Kind::Object: return *object() == *other.object();
    case Kind::Array: return *array() == *other.array();
    case Kind::Text: return *text() == *other.text();
    case Kind::Number: return *number() == *other.number();
    case Kind::Boolean: return *boolean() == *other.boolean();
    case Kind::Null: return true;
    }
    return false;
}

bool decodeJson(const json::Element &value, AnyCodable &out)
{
    using Type = simdjson::dom::element_type;
    switch (value.type()) {
    case Type::OBJECT: {
        AnyCodable::Object members;
        json::Object object;
        if (value.get(object) != simdjson::SUCCESS)
            break;
        for (const auto field : object) {
            AnyCodable member;
            decodeJson(field.value, member);
            // A repeated key keeps its last value: {"a":1,"a":2} gives 2 for a.
            members.insert_or_assign(toQString(field.key), std::move(member));
        }
        out = AnyCodable(std::move(members));
        return true;
    }
    case Type::ARRAY: {
        AnyCodable::Array items;
        json::Array array;
        if (value.get(array) != simdjson::SUCCESS)
            break;
        items.reserve(array.size());
        for (const auto item : array) {
            items.emplace_back();
            decodeJson(item, items.back());
        }
        out = AnyCodable(std::move(items));
        return true;
    }
    case Type::STRING:
        out = AnyCodable(toQString(value.get_string().value_unsafe()));
        return true;
    case Type::INT64:
    case Type::UINT64:
    case Type::DOUBLE: {
        // Integers are held as doubles too, exact for every whole number only up to 2^53:
        // 9007199254740993 cannot be kept as it is.
        double number = 0;
        decodeJson(value, number);
        out = AnyCodable(number);
        return true;
    }
    case Type::BOOL:
        out = AnyCodable(value.get_bool().value_unsafe());
        return true;
    case Type::NULL_VALUE:
        out = AnyCodable();
        return true;
    }
    // Reached when a container cannot be fetched or no case matches; the reset keeps an earlier
    // value of out from passing for the decoded one.
    out = AnyCodable();
    return true;
}

} // namespace kestrune
