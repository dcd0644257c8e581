/*
 * Reads and sets a path's owner, group and mode bits without following links, and builds Launches
 * that run the program as a chosen user. WhyNoOtherUsers must run first, since it fills as_other_,
 * which As copies.
 */
#include "app/testing/other_users.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <utility>

namespace decrypt {

namespace fs = std::filesystem;

#ifndef _WIN32
Owned OwnedOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type.
  return {st.st_uid, st.st_gid, st.st_mode & 07777U};
}

std::ostream& operator<<(std::ostream& out, const Owned& o) {
  return out << o.uid << ":" << o.gid << " " << std::oct << o.mode << std::dec;
}

void Own(const fs::path& path, const Owned& o) {
  ASSERT_EQ(lchown(path.c_str(), o.uid, o.gid), 0) << path;
  // chmod follows links, so a link's own bits are left as they are.
  if (!fs::is_symlink(fs::symlink_status(path))) {
    ASSERT_EQ(chmod(path.c_str(), o.mode), 0) << path;
  }
}
#endif

std::optional<std::string> OtherUsersTest::WhyNoOtherUsers() {
#ifdef _WIN32
  as_other_.reset();
  return "Windows has no POSIX owners";
#else
  if (geteuid() != 0) return "only root can run the program as other users";
  as_other_ = Unprivileged();
  if (!as_other_) return "other users cannot reach the temporary folder";
  as_other_->as_nobody = false;
  return std::nullopt;
#endif
}

Launch OtherUsersTest::As(unsigned uid, unsigned gid,
                          std::vector<unsigned> groups) {
  // Dereferences as_other_, which only a WhyNoOtherUsers that returned nullopt has set.
  Launch launch = *as_other_;
  launch.user = ChildUser{uid, gid, std::move(groups)};
  return launch;
}

}  // namespace decrypt
