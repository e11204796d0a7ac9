#pragma once
// Result<T, E>: the value of a call that worked, or the error of one that did not, in one
// object (a small stand-in for C++23's std::expected). A failure is made with
// qvl::failure(error); Result<void, E> carries only the error.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace qvl {

template <typename E>
struct Failure {
    E error;
};

template <typename E>
Failure<std::decay_t<E>> failure(E&& error)
{
    return {std::forward<E>(error)};
}

template <typename T, typename E>
class Result {
public:
    Result(T value)
        : state_(std::in_place_index<0>, std::move(value))
    {
    }
    template <typename F>
    Result(Failure<F> failed)
        : state_(std::in_place_index<1>, std::move(failed.error))
    {
    }

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // Only on a result that has its value.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <typename U>
    T value_or(U&& fallback) const&
    {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }
    template <typename U>
    T value_or(U&& fallback) &&
    {
        return has_value() ? std::move(value()) : static_cast<T>(std::forward<U>(fallback));
    }

    // Only on a failed result.
    const E& error() const { return std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

template <typename E>
class Result<void, E> {
public:
    Result() = default;
    template <typename F>
    Result(Failure<F> failed)
        : error_(std::move(failed.error))
    {
    }

    bool has_value() const noexcept { return !error_; }
    explicit operator bool() const noexcept { return has_value(); }
    // Only on a failed result.
    const E& error() const { return *error_; }

private:
    std::optional<E> error_;
};

} // namespace qvl
