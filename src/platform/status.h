// The one result of a library call that can fail: ok, or a category and
// one message saying why. Callers that report to a person wrap it in an
// Error (error.h) naming what failed; the Python module raises by the
// category (OSError, ValueError, MemoryError).
//
//   Status s = ReadSomething(path, &out);
//   if (!s.ok()) return Error{path, s.message()};
#ifndef CBGEN_PLATFORM_STATUS_H_
#define CBGEN_PLATFORM_STATUS_H_

#include <string>
#include <utility>

enum class StatusCode {
  kOk,
  kIo,           // a file or stream could not be opened, read or written
  kDamaged,      // input that is not what it claims to be (torn, foreign, corrupt)
  kBadArgument,  // a value the call does not take
  kLimit,        // a value past one of limits.h's limits (the message names it)
  kNoMemory,     // the memory asked for could not be had
};

class [[nodiscard]] Status {
 public:
  // Ok.
  Status() = default;

  static Status Io(std::string message) { return {StatusCode::kIo, std::move(message)}; }
  static Status Damaged(std::string message) { return {StatusCode::kDamaged, std::move(message)}; }
  static Status BadArgument(std::string message) {
    return {StatusCode::kBadArgument, std::move(message)};
  }
  static Status Limit(std::string message) { return {StatusCode::kLimit, std::move(message)}; }
  static Status NoMemory(std::string message) {
    return {StatusCode::kNoMemory, std::move(message)};
  }

  bool ok() const { return code_ == StatusCode::kOk; }
  StatusCode code() const { return code_; }
  // Empty when ok.
  const std::string& message() const { return message_; }

  // The same category with "prefix: " before the message, for a caller
  // that knows more of where it happened.
  Status Prefixed(const std::string& prefix) const {
    return ok() ? *this : Status(code_, prefix + ": " + message_);
  }

 private:
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}

  StatusCode code_ = StatusCode::kOk;
  std::string message_;
};

#endif  // CBGEN_PLATFORM_STATUS_H_
