// See new_file_name.h.

#include "app/new_file_name.h"

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace decrypt {

std::string NewFileName(const std::string& path) {
  // One generator, seeded once from random_device, is shared by every call.
  static std::minstd_rand random(std::random_device{}());
  const std::filesystem::path p = path;
  std::string name = ".";
  name.append(p.filename().string())
      .append(".")
      .append(std::to_string(random() % 1000000000));
  return (p.parent_path() / name).string();
}

FileStatus WithNewName(
    const std::string& base, std::string& name,
    const std::function<FileStatus(const std::string&)>& make) {
  FileStatus made;
  for (int attempt = 0; attempt < kNewNameAttempts; ++attempt) {
    std::string fresh = NewFileName(base);
    made = make(fresh);
    // The name is set only when the make succeeds.
    if (made.ok()) name = std::move(fresh);
    // Success or any error other than file_exists ends the loop; after kNewNameAttempts taken
    // names, the last EEXIST status is returned.
    if (!made.Is(std::errc::file_exists)) break;
  }
  return made;
}

}  // namespace decrypt
