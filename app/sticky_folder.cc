// See sticky_folder.h.

#include "app/sticky_folder.h"

#include <fstream>

namespace decrypt {

bool StickyFolderRefuses(int level, const struct stat& folder,
                         const struct stat& file, uid_t runner) {
  if (level <= 0 || (folder.st_mode & S_ISVTX) == 0) return false;
  if (file.st_uid == folder.st_uid || file.st_uid == runner) return false;
  if ((folder.st_mode & S_IWOTH) != 0) return true;
  return level >= 2 && (folder.st_mode & S_IWGRP) != 0;
}

int ProtectedRegularLevel() {
  std::ifstream setting("/proc/sys/fs/protected_regular");
  int level = 0;
  if (!(setting >> level)) return 0;
  return level;
}

}  // namespace decrypt
