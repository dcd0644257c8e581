#include "app/read_back.h"

#include <cerrno>
#include <string>

#include "app/system_reason.h"

namespace decrypt {

std::string ReadBackFirstLine(std::istream& file, const char* name,
                              String& line) {
  errno = 0;
  getline(file, line);
  if (file.bad()) {
    return std::string("decrypt: cannot read back ") + name + ": " +
           SystemReason();
  }
  if (file.fail() && !file.eof()) {
    return std::string("decrypt: the first line of ") + name +
           " is too long to show (over " + std::to_string(String::kMaxLength) +
           " bytes)";
  }
  return "";
}

}  // namespace decrypt
