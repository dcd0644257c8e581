/*
 * Prints the too-long length or the bad index and text on std::cerr, then calls std::exit(1); the
 * limit tests match the too-long line's exact wording.
 */
#include "string/string_error.h"

#include <cstdlib>
#include <iostream>

#include "string/decrypt_string.h"

namespace decrypt::internal {

void DieTooLong(std::int64_t length) {
  std::cerr << "string too long: " << length << " characters, at most "
            << String::kMaxLength << std::endl;
  std::exit(1);
}

void DieBadIndex(std::int32_t index, const char* text) {
  std::cerr << "index out of range: " << index << " string: " << text
            << std::endl;
  std::exit(1);
}

}  // namespace decrypt::internal
