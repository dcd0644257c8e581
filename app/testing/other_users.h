// Test support: runs the decrypt program as other users (by number: no
// account is made or needed), and gives files owners, groups and bits and
// reads them back. Other users need root, and POSIX owners: elsewhere
// WhyNoOtherUsers says why there are none.

#ifndef DECRYPT_APP_TESTING_OTHER_USERS_H_
#define DECRYPT_APP_TESTING_OTHER_USERS_H_

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/testing/process_test_support.h"

namespace decrypt {

#ifndef _WIN32
// The users and groups, by number, that the tests run the program as or give
// files to.
inline constexpr unsigned kRunner = 1;        // the user who runs the program
inline constexpr unsigned kOther = 65534;     // another user, who owns what
                                              // the runner meets
inline constexpr unsigned kTeam = 4242;       // a group the runner belongs to
inline constexpr unsigned kElsewhere = 4343;  // a group the runner is not in

// A file's owner, group and permission bits, as lstat finds them.
struct Owned {
  unsigned uid;
  unsigned gid;
  unsigned mode;
  bool operator==(const Owned&) const = default;
};

// The owner, group and bits of the file at path, itself and not through a
// link.
Owned OwnedOf(const std::filesystem::path& path);

std::ostream& operator<<(std::ostream& out, const Owned& o);

// Gives the file at path the owner, group and bits of o (a link keeps its
// bits, which mean nothing).
void Own(const std::filesystem::path& path, const Owned& o);
#endif

// A DecryptProcessTest that may run the program as other users.
class OtherUsersTest : public DecryptProcessTest {
 protected:
  // Why the program cannot be run as other users here, or nullopt when it
  // can (then the folders are open to everyone and the program is a copy
  // they may run: see Unprivileged).
  std::optional<std::string> WhyNoOtherUsers();

  // How to run the program as user uid, group gid, with other groups.
  // REQUIRES: WhyNoOtherUsers() said nothing.
  Launch As(unsigned uid, unsigned gid, std::vector<unsigned> groups = {});

 private:
  std::optional<Launch> as_other_;  // a run as another user, but for whom
};

}  // namespace decrypt

#endif  // DECRYPT_APP_TESTING_OTHER_USERS_H_
