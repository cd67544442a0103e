// Error values: what every fallible routine of the program returns.
//
// An Error is either absent (success) or present with a text, and may carry
// the error that caused it. Nothing in the program throws across a window
// procedure, a COM callback or a bound function; failures travel as these.
//
// Portable: no platform headers here.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace mirovela {

class Error {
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

}  // namespace mirovela
