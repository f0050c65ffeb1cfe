#pragma once
// Errors with a chain of context texts, and Result<T>, the value-or-error every core function returns.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wrenpost {

// What kind of failure an error is, for the callers that act on it (retry, give up, report). Set
// where the failure starts and kept when context is added; code decides on it, never on the text.
enum class ErrorKind : std::uint8_t {
  other,
  timeout,        // a step ran out of its time limit
  closed,         // the peer closed the connection
  io,             // a socket or file operation failed
  too_long,       // a line or value passed its size limit
  tls,            // TLS could not be set up or the handshake failed
  protocol,       // the peer sent what the protocol does not allow
  refused,        // the server answered NO (or an SMTP 5xx/4xx refusal)
  bad_command,    // the server answered BAD: it did not understand the command
  unsupported,    // the server lacks something the step needs (a capability)
  storage,        // the database refused or failed
  no_space,       // the disk (or the user's quota) is full: nothing more can be written
  damaged,        // stored data is damaged or missing where earlier runs left it
  key_mismatch,   // the database key does not open the database
  not_found,      // what was asked for does not exist
  invalid_input,  // the caller's input is malformed
};
std::string_view error_kind_name(ErrorKind kind);

class Error {
 public:
  explicit Error(std::string text) { chain_.push_back(std::move(text)); }
  Error(ErrorKind kind, std::string text) : kind_(kind) { chain_.push_back(std::move(text)); }

  // Wraps this error under a new outer text: the old texts become its causes.
  Error context(std::string outer) const& {
    Error wrapped = *this;
    wrapped.chain_.insert(wrapped.chain_.begin(), std::move(outer));
    return wrapped;
  }
  Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }
  // The same texts under another kind (where a layer learns more about what the failure means).
  Error with_kind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }

  // The outer text: what the interface shows.
  const std::string& display() const { return chain_.front(); }
  // The outer text followed by every cause, joined by ": ".
  std::string full_text() const;
  // Outer first.
  const std::vector<std::string>& chain() const { return chain_; }

 private:
  std::vector<std::string> chain_;
  ErrorKind kind_ = ErrorKind::other;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}
  template <typename U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Error> &&
             !std::is_same_v<std::decay_t<U>, T> && !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  void value() const {}
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_{""};
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace wrenpost

// Evaluates a Result expression; on error returns the error from the enclosing function,
// otherwise yields the value (GNU statement expression, supported by GCC and Clang).
#define WP_TRY(expr)                                       \
  ({                                                       \
    auto&& wp_try_result_ = (expr);                        \
    if (!wp_try_result_.ok())                              \
      return std::move(wp_try_result_).error();            \
    std::move(wp_try_result_).value();                     \
  })

// Same, but wraps the error under an outer context text first.
#define WP_TRY_CTX(expr, outer)                            \
  ({                                                       \
    auto&& wp_try_result_ = (expr);                        \
    if (!wp_try_result_.ok())                              \
      return std::move(wp_try_result_).error().context(outer); \
    std::move(wp_try_result_).value();                     \
  })
