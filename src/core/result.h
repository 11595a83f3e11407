/*
 * Functions return a Result, build failures with Err, and use QH_TRY or QH_CHECK to hand a
 * callee's failure up to their own caller.
 */
#pragma once
// Failures as values: a Result holds either a value or the Chinese error text.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qh {

// A type of its own, so Result<std::string> can tell an error text from a string value.
struct Error {
    std::string text;
};

inline Error Err(std::string text) { return Error{std::move(text)}; }

// Test ok() before reading: value() on a failure and error() on a success throw
// std::bad_variant_access.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
    // NOLINTBEGIN(bugprone-forwarding-reference-overload): the clause keeps Result out; clang-tidy 14 misses it
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>) Result(U&& u)
        : v_(std::in_place_index<0>, T(std::forward<U>(u))) {}
    // NOLINTEND(bugprone-forwarding-reference-overload)

    bool ok() const { return v_.index() == 0; }
    // Reports success, not the content: a Result<bool> holding false still tests true.
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    // Moves the value out, which lets QH_TRY unwrap move-only types.
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const& { return std::get<1>(v_).text; }
    std::string error() && { return std::move(std::get<1>(v_).text); }

private:
    std::variant<T, Error> v_;
};

// A variant cannot hold void, so a flag marks failure. Here error() on a success gives an empty
// string instead of throwing.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : failed_(true), error_(std::move(e.text)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const& { return error_; }
    std::string error() && { return std::move(error_); }

private:
    bool failed_ = false;
    std::string error_;
};

inline Result<void> Ok() { return {}; }

}  // namespace qh

// Unwraps a Result into `var`, or returns its error from the enclosing function.
#define QH_CONCAT_INNER(a, b) a##b
// The extra step expands __LINE__ before ## pastes it.
#define QH_CONCAT(a, b) QH_CONCAT_INNER(a, b)
// Expands to several statements, so it needs braces under an if, and two uses cannot share a line
// in one scope. Rewrapping the error through Err lets the enclosing function return a Result of
// another type.
#define QH_TRY(var, expr)                                                                                 \
    auto QH_CONCAT(qh_try_, __LINE__) = (expr);                                                           \
    if (!QH_CONCAT(qh_try_, __LINE__)) return ::qh::Err(std::move(QH_CONCAT(qh_try_, __LINE__)).error()); \
    auto var = std::move(QH_CONCAT(qh_try_, __LINE__)).value() /* NOLINT(bugprone-macro-parentheses): a name */
// For results whose value is not needed, including Result<void>, which has no value() for QH_TRY
// to call. The do/while makes it one statement.
#define QH_CHECK(expr)                                                  \
    do {                                                                \
        auto qh_check_ = (expr);                                        \
        if (!qh_check_) return ::qh::Err(std::move(qh_check_).error()); \
    } while (0)
