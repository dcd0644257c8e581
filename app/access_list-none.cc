// Access lists where the system has no calls for them: a file has none, so
// there is never one to give. See access_list.h.

#include <cerrno>
#include <string>

#include "app/access_list.h"

namespace decrypt {

bool ReadAccessList(int /*fd*/, std::string& list) {
  list.clear();
  return true;
}

bool RemoveAccessList(int /*fd*/) { return true; }  // there is none

bool WriteAccessList(int /*fd*/, const std::string& /*list*/) {
  errno = ENOTSUP;  // never called: no list is ever read
  return false;
}

}  // namespace decrypt
