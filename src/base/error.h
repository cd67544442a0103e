// Error values: what every fallible routine of the program returns.
//
// An Error is either absent (success) or present with a text, and may carry
// the error that caused it. Expected<T> is a value or an error, for a
// routine that hands something back: no out-parameters, no pairs. Both
// must be looked at ([[nodiscard]]); a caller that means to drop one says
// so with ignore(), which reads as a decision and not as a slip.
//
// Nothing in the program throws across a window procedure, a COM callback
// or a bound function; failures travel as these.
//
// Portable: no platform headers here.
#pragma once

#include <cassert>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace mirovela {

class [[nodiscard]] Error {
 public:
  // The absent error: success.
  Error() = default;

  static Error make(std::string text) { return Error(std::move(text), nullptr); }
  // An error whose text already includes the cause's, and that keeps the
  // cause itself so callers can look at it.
  static Error wrap(std::string text, Error cause) {
    return Error(std::move(text), std::make_shared<Error>(std::move(cause)));
  }

  explicit operator bool() const { return present_; }
  bool present() const { return present_; }
  const std::string& text() const { return text_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

 private:
  Error(std::string text, std::shared_ptr<Error> cause)
      : present_(true), text_(std::move(text)), cause_(std::move(cause)) {}

  bool present_ = false;
  std::string text_;
  std::shared_ptr<Error> cause_;
};

// A value, or the error that kept it from being made. E is Error but for
// the rare routine whose failure says more than a text (the host's start
// names the step that failed).
template <class T, class E = Error>
class [[nodiscard]] Expected {
  static_assert(!std::is_same_v<std::decay_t<T>, Error>, "Expected<Error> says nothing: use Error");

 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  // Only a present error: an absent one would be a value that is not there.
  Expected(E error) : state_(std::in_place_index<1>, std::move(error)) {
    if constexpr (std::is_same_v<E, Error>) assert(std::get<1>(state_).present());
  }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; absent (E's default) when there is a value.
  E error() const { return ok() ? E() : std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// Drops a result on purpose: the call site says that its failure changes
// nothing the program could act on.
template <class R>
void ignore(R&&) {}

}  // namespace mirovela
