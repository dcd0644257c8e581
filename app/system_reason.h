// The system's own description of the last failed call, for error reports.

#ifndef DECRYPT_APP_SYSTEM_REASON_H_
#define DECRYPT_APP_SYSTEM_REASON_H_

#include <cerrno>
#include <string>
#include <system_error>

namespace decrypt {

// The system's words for errno, such as "Permission denied"; "unknown error"
// when errno is 0. REQUIRES: called right after the failing call, with errno
// cleared before it.
inline std::string SystemReason() {
  const int error = errno;
  return error == 0 ? "unknown error" : std::generic_category().message(error);
}

}  // namespace decrypt

#endif  // DECRYPT_APP_SYSTEM_REASON_H_
