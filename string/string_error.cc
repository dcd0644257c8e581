#include "string/string_error.h"

#include <cstdlib>
#include <iostream>

#include "string/dynamic_string.h"

namespace decrypt::internal {

void DieTooLong(std::int64_t length) {
  std::cerr << "string too long: " << length << " characters, at most "
            << String::kMaxLength << std::endl;
  std::exit(1);
}

}  // namespace decrypt::internal
