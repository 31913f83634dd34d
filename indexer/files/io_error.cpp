/*
 * Turns errno values into IoError objects; only Os errors carry a number that is_not_found can
 * test.
 */
#include "indexer/files/io_error.h"

#include <cerrno>
#include <system_error>

namespace torvel {

IoError IoError::from_errno(int errno_value) {
  return {IoErrorKind::Os, errno_value, std::system_category().message(errno_value)};
}

bool IoError::is_not_found() const { return kind == IoErrorKind::Os && os_error == ENOENT; }

}  // namespace torvel
