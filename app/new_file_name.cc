#include "app/new_file_name.h"

#include <filesystem>
#include <random>
#include <string>

namespace decrypt {

std::string NewFileName(const std::string& path) {
  static std::minstd_rand random(std::random_device{}());
  const std::filesystem::path p = path;
  std::string name = ".";
  name.append(p.filename().string())
      .append(".")
      .append(std::to_string(random() % 1000000000));
  return (p.parent_path() / name).string();
}

}  // namespace decrypt
