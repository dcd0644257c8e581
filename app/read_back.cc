#include "app/read_back.h"

#include <cerrno>
#include <new>
#include <string>
#include <utility>

#include "app/system_reason.h"

namespace decrypt {
namespace {

// A failed seek or read, with errno's reason.
RunStatus CannotReadBack(const char* name) {
  std::string reason = SystemReason();  // before anything touches errno
  return RunStatus::Failed("cannot read back", name, std::move(reason));
}

}  // namespace

RunStatus ReadBackResult(std::istream& file, const char* name,
                         std::uint64_t size, String& line) {
  if (size > static_cast<std::uint64_t>(String::kMaxLength)) {
    return RunStatus::TooLongToShow(name, String::kMaxLength);
  }
  errno = 0;
  if (!file.seekg(0)) return CannotReadBack(name);
  try {
    read(file, line, static_cast<std::int32_t>(size));
  } catch (const std::bad_alloc&) {
    return RunStatus::CannotHold(std::string("the first line of ") + name,
                                 size);
  }
  if (file.bad()) return CannotReadBack(name);
  return {};
}

}  // namespace decrypt
