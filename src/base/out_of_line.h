#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrune {

template<typename T>
class OutOfLine;

namespace detail {
template<typename U>
struct IsOptionalLike : std::false_type {};
template<typename U>
struct IsOptionalLike<std::optional<U>> : std::true_type {};
template<typename U>
struct IsOptionalLike<OutOfLine<U>> : std::true_type {};
template<typename U>
concept PlainValue = !IsOptionalLike<std::remove_cvref_t<U>>::value
                     && !std::same_as<std::remove_cvref_t<U>, std::nullopt_t>;
} // namespace detail

// An optional value kept on the heap: one pointer wide while absent, so that a record with many fields that are
// rarely set stays small, and an absent field costs no allocation. Reads and writes like std::optional (absent,
// assigned from a value, an optional or std::nullopt; *, ->, value_or, ==), and converts to std::optional.
// Copies are deep. Thread: any (a plain value).
template<typename T>
class OutOfLine {
public:
    using value_type = T;

    OutOfLine() = default;
    OutOfLine(std::nullopt_t) {}
    template<detail::PlainValue U = T>
        requires std::constructible_from<T, U &&>
    OutOfLine(U &&value) : m_value(std::make_unique<T>(std::forward<U>(value)))
    {
    }
    OutOfLine(const std::optional<T> &value) : m_value(value ? std::make_unique<T>(*value) : nullptr) {}
    OutOfLine(std::optional<T> &&value) : m_value(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}
    OutOfLine(const OutOfLine &other) : m_value(other ? std::make_unique<T>(*other) : nullptr) {}
    OutOfLine(OutOfLine &&) noexcept = default;
    ~OutOfLine() = default;

    OutOfLine &operator=(const OutOfLine &other)
    {
        if (this != &other)
            assign(other.get());
        return *this;
    }
    OutOfLine &operator=(OutOfLine &&) noexcept = default;
    OutOfLine &operator=(std::nullopt_t)
    {
        m_value.reset();
        return *this;
    }
    template<detail::PlainValue U = T>
        requires std::constructible_from<T, U &&> && std::assignable_from<T &, U &&>
    OutOfLine &operator=(U &&value)
    {
        if (m_value)
            *m_value = std::forward<U>(value);
        else
            m_value = std::make_unique<T>(std::forward<U>(value));
        return *this;
    }
    OutOfLine &operator=(const std::optional<T> &value)
    {
        assign(value ? &*value : nullptr);
        return *this;
    }
    OutOfLine &operator=(std::optional<T> &&value)
    {
        if (value)
            *this = std::move(*value);
        else
            m_value.reset();
        return *this;
    }

    template<typename... Arguments>
    T &emplace(Arguments &&...arguments)
    {
        m_value = std::make_unique<T>(std::forward<Arguments>(arguments)...);
        return *m_value;
    }
    void reset() { m_value.reset(); }

    [[nodiscard]] bool has_value() const { return m_value != nullptr; }
    explicit operator bool() const { return m_value != nullptr; }

    // As for std::optional, only when a value is present.
    [[nodiscard]] const T &operator*() const & { return *m_value; }
    [[nodiscard]] T &operator*() & { return *m_value; }
    [[nodiscard]] T &&operator*() && { return std::move(*m_value); }
    [[nodiscard]] const T *operator->() const { return m_value.get(); }
    [[nodiscard]] T *operator->() { return m_value.get(); }
    [[nodiscard]] const T &value() const & { return valueOrThrow(); }
    [[nodiscard]] T &value() & { return valueOrThrow(); }
    [[nodiscard]] T &&value() && { return std::move(valueOrThrow()); }

    template<typename U>
    [[nodiscard]] T value_or(U &&fallback) const &
    {
        return m_value ? *m_value : static_cast<T>(std::forward<U>(fallback));
    }
    template<typename U>
    [[nodiscard]] T value_or(U &&fallback) &&
    {
        return m_value ? std::move(*m_value) : static_cast<T>(std::forward<U>(fallback));
    }

    operator std::optional<T>() const & { return m_value ? std::optional<T>(*m_value) : std::nullopt; }
    operator std::optional<T>() && { return m_value ? std::optional<T>(std::move(*m_value)) : std::nullopt; }

    // The value's address, or null when absent.
    [[nodiscard]] const T *get() const { return m_value.get(); }

    friend bool operator==(const OutOfLine &left, const OutOfLine &right)
    {
        return left && right ? *left == *right : !left && !right;
    }
    friend bool operator==(const OutOfLine &left, std::nullopt_t) { return !left; }
    friend bool operator==(const OutOfLine &left, const std::optional<T> &right)
    {
        return left && right ? *left == *right : !left && !right;
    }
    template<detail::PlainValue U>
        requires requires(const T &held, const U &other) { held == other; }
    friend bool operator==(const OutOfLine &left, const U &right)
    {
        return left && *left == right;
    }

private:
    void assign(const T *value)
    {
        if (!value)
            m_value.reset();
        else if (m_value)
            *m_value = *value;
        else
            m_value = std::make_unique<T>(*value);
    }

    T &valueOrThrow() const
    {
        if (!m_value)
            throw std::bad_optional_access();
        return *m_value;
    }

    std::unique_ptr<T> m_value;
};

} // namespace kestrune
