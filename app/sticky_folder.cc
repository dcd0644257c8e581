// See sticky_folder.h.

#include "app/sticky_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace decrypt {
namespace {

// Whether a folder of this mode is sticky and writable by all.
bool SharedSticky(mode_t mode) {
  return (mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

}  // namespace

bool StickyFolderRefusesFile(int level, const struct stat& folder,
                             const struct stat& file, uid_t runner) {
  // With the rule off, or without the sticky bit, nothing is refused, whatever the write bits say.
  if (level <= 0 || (folder.st_mode & S_ISVTX) == 0) return false;
  // The runner's own file and the folder owner's file pass at every level.
  if (file.st_uid == folder.st_uid || file.st_uid == runner) return false;
  // Another's file in a folder writable by all is refused from level 1 on.
  if ((folder.st_mode & S_IWOTH) != 0) return true;
  // Only group write is left, which refuses at level 2 alone: mode 01770 passes at level 1 and is
  // refused at level 2, while 01755 passes at both.
  return level >= 2 && (folder.st_mode & S_IWGRP) != 0;
}

bool StickyFolderRefusesLink(int level, const struct stat& folder,
                             const struct stat& link, uid_t runner) {
  // Unlike the file rule, the link rule needs the folder to be both sticky and writable by all,
  // and makes no difference between levels 1 and 2.
  if (level <= 0 || !SharedSticky(folder.st_mode)) return false;
  return link.st_uid != runner && link.st_uid != folder.st_uid;
}

int SettingLevel(const char* path, int unread) {
  int fd = -1;
  do {
    // Retried while a signal interrupts the open, so that an interruption does not count as
    // unreadable.
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unread;
  char text[16] = {};
  // At most 15 bytes are read, so text keeps a terminating NUL for strtol.
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  // An empty read (0), a failed read (-1) or text not starting with a digit all give the caller's
  // fallback.
  if (got <= 0 || text[0] < '0' || text[0] > '9') return unread;
  return static_cast<int>(std::strtol(text, nullptr, 10));
}

int ProtectedRegularLevel() {
  return SettingLevel("/proc/sys/fs/protected_regular", 2);
}

int ProtectedSymlinksLevel() {
  return SettingLevel("/proc/sys/fs/protected_symlinks", 1);
}

}  // namespace decrypt
