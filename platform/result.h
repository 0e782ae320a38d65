#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace fanhelper {

/// A value or an error, never both. Errors are values in this code base: an
/// operation that can fail returns a Result instead of throwing.
template <typename T, typename E>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    /// Only valid when ok().
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    /// Only valid when !ok().
    const E& error() const& { return std::get<1>(state_); }

  private:
    std::variant<T, E> state_;
};

/// Success without a value, or an error.
template <typename E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    static Result success() { return Result(); }

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    /// Only valid when !ok().
    const E& error() const& { return *error_; }

  private:
    std::optional<E> error_;
};

}  // namespace fanhelper
