#include "app/read_back.h"

#include <cerrno>
#include <string>

#include "app/system_reason.h"

namespace decrypt {
namespace {

// The report of a failed seek or read, with errno's reason.
std::string CannotReadBack(const char* name) {
  return std::string("decrypt: cannot read back ") + name + ": " +
         SystemReason();
}

}  // namespace

std::string ReadBackResult(std::istream& file, const char* name,
                           std::uint64_t size, String& line) {
  if (size > static_cast<std::uint64_t>(String::kMaxLength)) {
    return std::string("decrypt: the first line of ") + name +
           " is too long to show (over " + std::to_string(String::kMaxLength) +
           " bytes)";
  }
  errno = 0;
  if (!file.seekg(0)) return CannotReadBack(name);
  read(file, line, static_cast<std::int32_t>(size));
  if (file.bad()) return CannotReadBack(name);
  return "";
}

}  // namespace decrypt
