#include "app/read_back.h"

#include <cerrno>
#include <new>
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

std::string CannotHold(const std::string& what, std::uint64_t n) {
  return "decrypt: cannot hold " + what + " in memory (" + std::to_string(n) +
         " bytes)";
}

std::string ReadBackResult(std::istream& file, const char* name,
                           std::uint64_t size, String& line) {
  if (size > static_cast<std::uint64_t>(String::kMaxLength)) {
    return std::string("decrypt: the first line of ") + name +
           " is too long to show (over " + std::to_string(String::kMaxLength) +
           " bytes)";
  }
  errno = 0;
  if (!file.seekg(0)) return CannotReadBack(name);
  try {
    read(file, line, static_cast<std::int32_t>(size));
  } catch (const std::bad_alloc&) {
    return CannotHold(std::string("the first line of ") + name, size);
  }
  if (file.bad()) return CannotReadBack(name);
  return "";
}

}  // namespace decrypt
