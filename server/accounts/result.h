// A request's outcome: either a value or the error the client is told about.
// Errors are ordinary results here; only broken invariants throw past the service.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace ringbound::accounts {

// What a client gets back when we refuse: an HTTP status, a stable machine code,
// and a sentence a player can read (the game shows it after "Login failed: ").
struct ApiError {
  int status = 400;
  std::string code;
  std::string message;
  int retry_after = 0;  // seconds; sent as Retry-After when above zero
};

inline ApiError bad_request(std::string code, std::string message) {
  return ApiError{400, std::move(code), std::move(message), 0};
}

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}            // NOLINT: implicit on purpose
  Result(ApiError error) : error_(std::move(error)) {}     // NOLINT
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const ApiError& error() const { return error_; }

 private:
  std::optional<T> value_;
  ApiError error_;
};

// Thrown by a store when the database cannot be reached or fails under us; the
// HTTP layer turns it into 503 so clients retry instead of believing a refusal.
struct StoreUnavailable : std::exception {
  explicit StoreUnavailable(std::string why) : why_(std::move(why)) {}
  const char* what() const noexcept override { return why_.c_str(); }
  std::string why_;
};

}  // namespace ringbound::accounts
