// The error of a file read: the operating system's error number with its text, or one of the few
// failures the readers detect themselves (a file that ends early, a file that changed under the
// reader, a cancelled comparison). Callers that keep only a text use `message`.
#pragma once

#include <string>

namespace torvel {

enum class IoErrorKind {
  Os,             // the system refused: `os_error` holds errno
  UnexpectedEof,  // the file ended before a read of a fixed length was complete
  Other,          // a condition found by the reader, e.g. "file changed while reading ..."
  Interrupted,    // stopped by its cancel flag
};

inline constexpr const char* kUnexpectedEofText = "unexpected end of file";

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int os_error = 0;  // errno, for kind Os only
  std::string message;

  // The error of a failed system call, with the system's text for `errno_value`.
  static IoError from_errno(int errno_value);
  static IoError unexpected_eof() { return {IoErrorKind::UnexpectedEof, 0, kUnexpectedEofText}; }
  static IoError other(std::string text) { return {IoErrorKind::Other, 0, std::move(text)}; }
  static IoError interrupted(std::string text) { return {IoErrorKind::Interrupted, 0, std::move(text)}; }

  bool is_not_found() const;
  // The display text.
  const std::string& text() const { return message; }
};

}  // namespace torvel
