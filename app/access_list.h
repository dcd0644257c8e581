// The POSIX access list of a file (its "system.posix_acl_access" extended
// attribute), read from one open file and given to another, so that a file
// that replaces another grants the same users and groups the same access.
//
// Only Linux has these calls (access_list-linux.cc); elsewhere a file has no
// access list here (access_list-none.cc). The list is carried as the
// system's own bytes and never interpreted. The run reaches these through
// its FileSystem (file_system-posix.cc), the only caller.

#ifndef DECRYPT_APP_ACCESS_LIST_H_
#define DECRYPT_APP_ACCESS_LIST_H_

#include <string>

namespace decrypt {

// Reads the access list of the file open as fd into list; list is left empty
// when the file has none or its file system keeps none. Returns false, with
// errno set, when the list exists but cannot be read.
bool ReadAccessList(int fd, std::string& list);

// Gives the file open as fd the access list `list`, as ReadAccessList read
// it. Returns false, with errno set, when that fails. REQUIRES: list is not
// empty.
bool WriteAccessList(int fd, const std::string& list);

// Takes from the file open as fd the access list it has, such as one that
// it inherited from its folder's default list when it was made; a file that
// has none, or whose file system keeps none, is left as it is. Returns false,
// with errno set, when that fails.
bool RemoveAccessList(int fd);

}  // namespace decrypt

#endif  // DECRYPT_APP_ACCESS_LIST_H_
