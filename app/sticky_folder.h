// Linux's rule for an open that may create a file, where the file already
// exists in a shared sticky folder such as /tmp (fs.protected_regular): the
// kernel refuses it when the file belongs neither to the folder's owner nor
// to the runner, so that no one can plant a file there for another's run to
// write into. The result is opened without asking to create it (it is made
// by an exclusive create only where it is missing), so the program applies
// that rule itself, as its open by name always had the kernel apply it.

#ifndef DECRYPT_APP_STICKY_FOLDER_H_
#define DECRYPT_APP_STICKY_FOLDER_H_

#include <cstdint>

#include "app/file_system.h"

namespace decrypt {

// Whether the rule at level (fs.protected_regular: 0 off, 1 for folders
// writable by all, 2 for those writable by their group too) refuses the
// runner (by user id) the regular file `file` in the folder `folder`.
bool StickyFolderRefuses(int level, const FileInfo& folder,
                         const FileInfo& file, std::uint32_t runner);

// The system's fs.protected_regular; 0 where it cannot be read (systems
// other than Linux, a /proc that is not mounted).
int ProtectedRegularLevel();

}  // namespace decrypt

#endif  // DECRYPT_APP_STICKY_FOLDER_H_
