#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace dapplin {

// The one way an operation that can fail says how it went: a value of type T, or the error
// of type E that took its place. Shaped like C++23's std::expected (which the compilers we
// build with do not have in C++20), so that it can be swapped for it later: has_value() and
// operator bool tell which, value() / operator* / operator-> give the value, error() the
// error. Asking for the side that is not there is a programming fault: value() and error()
// then throw std::bad_variant_access. Result<void, E> is success that gives nothing; its
// default value is success.
//
// A value or an error converts to a Result implicitly, so `return AXError::timeout;` and
// `return entries;` both work. What could make either side makes the value: where T and E
// are one type, or an argument converts to both, the error is spelt Unexpected(error), as
// std::unexpected is.
//
// std::optional is for "nothing to give" that is not a failure; it never means success.

// An error on its way into a Result.
template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : value(std::move(error)) {}
  const E& error() const& { return value; }
  E&& error() && { return std::move(value); }

 private:
  E value;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

namespace result_detail {

template <class R, class E, class A>
inline constexpr bool isResultOrUnexpected = std::is_same_v<std::remove_cvref_t<A>, R> ||
                                             std::is_same_v<std::remove_cvref_t<A>, Unexpected<E>>;

// Whether `A` makes the value of Result<T, E>: whatever makes a T, unless it is an E (and
// T is another type).
template <class T, class E, class A>
inline constexpr bool makesValue =
    std::is_constructible_v<T, A&&> &&
    !(std::is_same_v<std::remove_cvref_t<A>, E> && !std::is_same_v<T, E>);

// Whether `A` makes the error: an E (when T is another type), or whatever makes an E and
// cannot make a T, so that `return "no such file";` works for Result<Size, std::string>.
template <class T, class E, class A>
inline constexpr bool makesError = std::is_constructible_v<E, A&&> &&
                                   ((std::is_same_v<std::remove_cvref_t<A>, E> &&
                                     !std::is_same_v<T, E>) ||
                                    !std::is_constructible_v<T, A&&>);

}  // namespace result_detail

template <class T, class E>
class Result {
  template <class A>
  static constexpr bool isResultOrUnexpected = result_detail::isResultOrUnexpected<Result, E, A>;

 public:
  using value_type = T;
  using error_type = E;

  template <
      class U = T,
      std::enable_if_t<!isResultOrUnexpected<U> && result_detail::makesValue<T, E, U>, int> = 0>
  Result(U&& value) : outcome(std::in_place_index<0>, std::forward<U>(value)) {}

  template <class G, std::enable_if_t<
                         !isResultOrUnexpected<G> && result_detail::makesError<T, E, G>, int> = 0>
  Result(G&& error) : outcome(std::in_place_index<1>, std::forward<G>(error)) {}

  template <class G, std::enable_if_t<std::is_constructible_v<E, G>, int> = 0>
  Result(Unexpected<G> error) : outcome(std::in_place_index<1>, std::move(error).error()) {}

  bool has_value() const { return outcome.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(outcome); }
  const T& value() const& { return std::get<0>(outcome); }
  T&& value() && { return std::get<0>(std::move(outcome)); }

  template <class U>
  T value_or(U&& otherwise) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(otherwise));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(outcome); }
  const E& error() const& { return std::get<1>(outcome); }
  E&& error() && { return std::get<1>(std::move(outcome)); }

  // As std::expected compares: equal when both hold equal values or equal errors; a value
  // compares with a held value, an Unexpected with a held error.
  friend bool operator==(const Result& a, const Result& b) { return a.outcome == b.outcome; }
  template <class U, std::enable_if_t<!isResultOrUnexpected<U>, int> = 0>
  friend bool operator==(const Result& result, const U& value) {
    return result.has_value() && result.value() == value;
  }
  template <class G>
  friend bool operator==(const Result& result, const Unexpected<G>& error) {
    return !result.has_value() && result.error() == error.error();
  }

 private:
  std::variant<T, E> outcome;
};

template <class E>
class Result<void, E> {
  template <class A>
  static constexpr bool isResultOrUnexpected = result_detail::isResultOrUnexpected<Result, E, A>;

 public:
  using value_type = void;
  using error_type = E;

  Result() = default;

  template <class G,
            std::enable_if_t<!isResultOrUnexpected<G> && std::is_constructible_v<E, G&&>, int> = 0>
  Result(G&& error) : failure(std::in_place_index<1>, std::forward<G>(error)) {}

  template <class G, std::enable_if_t<std::is_constructible_v<E, G>, int> = 0>
  Result(Unexpected<G> error) : failure(std::in_place_index<1>, std::move(error).error()) {}

  bool has_value() const { return failure.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Nothing to give; a programming fault on an error, as for Result<T, E>.
  void value() const { (void)std::get<0>(failure); }

  E& error() & { return std::get<1>(failure); }
  const E& error() const& { return std::get<1>(failure); }
  E&& error() && { return std::get<1>(std::move(failure)); }

  friend bool operator==(const Result& a, const Result& b) { return a.failure == b.failure; }
  template <class G>
  friend bool operator==(const Result& result, const Unexpected<G>& error) {
    return !result.has_value() && result.error() == error.error();
  }

 private:
  std::variant<std::monostate, E> failure;
};

}  // namespace dapplin
