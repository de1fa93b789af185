#pragma once
// Errors are values: an operation gives a result or an Error, never an exception across modules.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

struct Error {
  std::string message;
  // The error this one wraps, kept so callers can look past the added words.
  std::shared_ptr<const Error> cause;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}

  // "prefix" + cause's text, with the cause attached: wrap("request failed: ", e).
  static Error wrap(std::string_view prefix, Error cause) {
    Error e(std::string(prefix) + cause.message);
    e.cause = std::make_shared<const Error>(std::move(cause));
    return e;
  }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string msg) { return std::unexpected(Error(std::move(msg))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace corvane
