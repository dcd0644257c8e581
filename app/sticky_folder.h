// Linux's rules for shared sticky folders such as /tmp, which the run applies
// itself where it walks a path or judges a file on its own rather than
// through an open the kernel judges:
//
// - fs.protected_regular: an open that may create a file refuses one that
//   already exists in a sticky folder writable by all (level 1; by its group
//   too at level 2) unless it belongs to the runner or to the folder's
//   owner, so that no one can plant a file there for another's run to write
//   into. The result is opened without asking to create it (nothing is made
//   at the open), so the run applies this rule to the file it reached.
// - fs.protected_symlinks: a symbolic link in a sticky folder writable by
//   all is followed only by its owner, or where it belongs to the folder's
//   owner. The run's walk of the result's path follows links itself, so it
//   applies this rule to each one.
//
// Where a setting cannot be read (a /proc that is not mounted, as in a
// chroot or a mount namespace without it), its rule is taken as on at its
// strictest, so that no one gets by that way what the kernel would refuse.
// POSIX only.

#ifndef DECRYPT_APP_STICKY_FOLDER_H_
#define DECRYPT_APP_STICKY_FOLDER_H_

#include <sys/stat.h>
#include <sys/types.h>

namespace decrypt {

// Whether fs.protected_regular at level (0 off, 1, 2) refuses the runner
// (by user id) the existing file `file` in the folder `folder`.
bool StickyFolderRefusesFile(int level, const struct stat& folder,
                             const struct stat& file, uid_t runner);

// Whether fs.protected_symlinks at level (0 off, 1 on) refuses the runner
// the symbolic link `link` in the folder `folder`.
bool StickyFolderRefusesLink(int level, const struct stat& folder,
                             const struct stat& link, uid_t runner);

// The system's fs.protected_regular; 2 where it cannot be read.
int ProtectedRegularLevel();

// The system's fs.protected_symlinks; 1 where it cannot be read.
int ProtectedSymlinksLevel();

// The level of a setting read from path, or `unread` where it cannot be read
// or holds no number. Exposed for tests.
int SettingLevel(const char* path, int unread);

}  // namespace decrypt

#endif  // DECRYPT_APP_STICKY_FOLDER_H_
