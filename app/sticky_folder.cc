// See sticky_folder.h.

#include "app/sticky_folder.h"

#include <sys/stat.h>

#include <fstream>

namespace decrypt {

bool StickyFolderRefuses(int level, const FileInfo& folder,
                         const FileInfo& file, std::uint32_t runner) {
  if (level <= 0 || (folder.mode & S_ISVTX) == 0) return false;
  if (file.owner == folder.owner || file.owner == runner) return false;
  if ((folder.mode & S_IWOTH) != 0) return true;
  return level >= 2 && (folder.mode & S_IWGRP) != 0;
}

int ProtectedRegularLevel() {
  std::ifstream setting("/proc/sys/fs/protected_regular");
  int level = 0;
  if (!(setting >> level)) return 0;
  return level;
}

}  // namespace decrypt
