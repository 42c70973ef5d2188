#pragma once

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace simdjson::dom {
class element;
}

namespace kestrune {

// A JSON value of any shape, such as a tool call's arguments. Numbers are doubles; objects do not keep
// member order. Objects and arrays are shared immutable trees, so copies are cheap.
class AnyCodable {
public:
    enum class Kind { Object, Array, Text, Number, Boolean, Null };
    using Object = std::map<QString, AnyCodable>;
    using Array = std::vector<AnyCodable>;

    AnyCodable() = default; // null
    explicit AnyCodable(Object object);
    explicit AnyCodable(Array array);
    explicit AnyCodable(QString text) : m_value(std::move(text)) {}
    explicit AnyCodable(double number) : m_value(number) {}
    explicit AnyCodable(bool flag) : m_value(flag) {}

    [[nodiscard]] Kind kind() const { return Kind(m_value.index()); }
    [[nodiscard]] bool isNull() const { return kind() == Kind::Null; }
    // Each accessor gives the held alternative, or nothing when another one is held.
    [[nodiscard]] const Object *object() const;
    [[nodiscard]] const Array *array() const;
    [[nodiscard]] const QString *text() const { return std::get_if<QString>(&m_value); }
    [[nodiscard]] std::optional<double> number() const;
    [[nodiscard]] std::optional<bool> boolean() const;

    // The member under key of an object; nothing for a missing key or a value that is not an object.
    [[nodiscard]] const AnyCodable *member(const QString &key) const;
    // The text member under key; nothing when missing or not a text.
    [[nodiscard]] const QString *textMember(const QString &key) const;

    bool operator==(const AnyCodable &other) const;

private:
    std::variant<std::shared_ptr<const Object>, std::shared_ptr<const Array>, QString, double, bool, std::monostate>
        m_value{std::monostate{}};
};

// Never fails: a shape that fits no alternative becomes null.
bool decodeJson(const simdjson::dom::element &value, AnyCodable &out);

} // namespace kestrune
