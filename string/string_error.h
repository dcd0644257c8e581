// The string unit's fatal errors. Each prints one line on standard error and
// ends the process with exit status 1 through the normal exit path, so exit
// handlers run and buffered output is flushed.

#ifndef DECRYPT_STRING_STRING_ERROR_H_
#define DECRYPT_STRING_STRING_ERROR_H_

#include <cstdint>

namespace decrypt::internal {

// A String would grow to `length` characters, past String::kMaxLength.
[[noreturn]] void DieTooLong(std::int64_t length);

// `index` is outside a String whose text is `text`.
[[noreturn]] void DieBadIndex(std::int32_t index, const char* text);

}  // namespace decrypt::internal

#endif  // DECRYPT_STRING_STRING_ERROR_H_
