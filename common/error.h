#pragma once
// Error values: every fallible operation returns std::expected<T, Error>; nothing throws across
// module boundaries. An error carries the text that the user will read, already formatted in the
// current language where it was made.

#include <expected>
#include <string>
#include <utility>

namespace brevona {

enum class ErrorKind {
  Message,      // an ordinary failure; `message` says what went wrong
  Cancelled,    // the job's context ended (the user cancelled, or a time limit passed)
  AlreadySmall, // the source already fits the target; nothing to do
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Message;

  [[nodiscard]] bool isCancelled() const { return kind == ErrorKind::Cancelled; }
  [[nodiscard]] bool isAlreadySmall() const { return kind == ErrorKind::AlreadySmall; }
};

[[nodiscard]] inline Error makeError(std::string message) {
  return Error{std::move(message)};
}
[[nodiscard]] inline Error errCancelled() {
  return Error{"cancelled", ErrorKind::Cancelled};
}
[[nodiscard]] inline Error errAlreadySmall() {
  return Error{"already small enough", ErrorKind::AlreadySmall};
}

template <class T> using Expected = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthand for `return fail("...")` inside functions returning Expected<T> or Status.
[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(makeError(std::move(message)));
}
[[nodiscard]] inline std::unexpected<Error> fail(Error e) {
  return std::unexpected(std::move(e));
}

} // namespace brevona
