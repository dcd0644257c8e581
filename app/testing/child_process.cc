// What RunChild does alike on every system.

#include <system_error>

#include "app/testing/child_process.h"

namespace decrypt {

bool HoldsMoreThan(const std::filesystem::path& path, std::uintmax_t limit) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return !ec && size > limit;
}

}  // namespace decrypt
