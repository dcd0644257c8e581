// Access lists on Linux: the extended-attribute calls. See access_list.h.

#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "app/access_list.h"

namespace decrypt {
namespace {

// The extended attribute that holds a file's POSIX access list.
constexpr const char* kAccessList = "system.posix_acl_access";

// Whether errno says that there is no list to copy: the file has none, or
// its file system keeps none.
bool NoList() { return errno == ENODATA || errno == ENOTSUP; }

}  // namespace

bool ReadAccessList(int fd, std::string& list) {
  list.clear();
  // The list may grow between asking its size and reading it: then again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const ssize_t size = fgetxattr(fd, kAccessList, nullptr, 0);
    if (size < 0) return NoList();
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(fd, kAccessList, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (NoList()) {
      list.clear();
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;  // errno is ERANGE
}

bool RemoveAccessList(int fd) {
  return fremovexattr(fd, kAccessList) == 0 || NoList();
}

bool WriteAccessList(int fd, const std::string& list) {
  return fsetxattr(fd, kAccessList, list.data(), list.size(), 0) == 0;
}

}  // namespace decrypt
