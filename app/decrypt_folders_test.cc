// Runs the decrypt program as a process where decrypted.txt lies in folders
// out of the ordinary, or is reached through links, and checks that it does
// what the kernel would: folders the runner may enter but not list, link
// targets of any length, a link put in place of the file opened while the
// run writes, an append-only folder, and Linux's rule for other users' files
// in shared sticky folders at each of its levels. POSIX only.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/testing/kernel_setting.h"
#include "app/testing/other_users.h"
#include "app/testing/process_test_support.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// The result of the input "ab cd", and what it is shown as.
constexpr const char* kInput = "ab cd";
constexpr const char* kResult = "badc";
const std::string kShown = std::string(kResult) + kLineEnd;

// The number of entries in folder.
std::ptrdiff_t EntriesIn(const fs::path& folder) {
  return std::distance(fs::directory_iterator(folder),
                       fs::directory_iterator());
}

// Where the link at path leads, as it reads.
std::string TargetOf(const fs::path& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

class DecryptFolderTest : public OtherUsersTest {
 protected:
  // Empties the program's folder and removes every other one the test made
  // in root_; the program's folder is open to all again, and root's where
  // the test runs as root.
  void Clear() {
    for (const auto& entry : fs::directory_iterator(root_)) {
      if (entry.path() != dir_ && fs::is_directory(fs::symlink_status(entry))) {
        fs::remove_all(entry.path());
      }
    }
    if (geteuid() == 0) {
      ASSERT_EQ(lchown(dir_.c_str(), 0, 0), 0);
    }
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    for (const auto& entry : fs::directory_iterator(dir_)) {
      fs::remove_all(entry.path());
    }
  }
};

// A folder that the runner may enter and write but not list (0733, another
// user's), and a result reached through a folder that the runner may only
// enter (0711): the run works there as anywhere, its result in place of the
// older one, whose owner and bits it keeps, and nothing left beside it.
TEST_F(DecryptFolderTest, FoldersTheRunnerMayNotListAreWorkedIn) {
  if (const auto why = WhyNoOtherUsers()) GTEST_SKIP() << *why;
  const fs::path pass = root_ / "pass";  // the runner may only enter it
  const fs::path own = pass / "own";     // the runner's, beyond it
  const fs::path beyond = own / "result.txt";
  struct Case {
    const char* name;
    bool older;                      // whether the result exists before
    unsigned folder_mode;            // of the program's folder, another user's
    std::optional<fs::path> link{};  // decrypted.txt a link to this, if any
    std::optional<fs::path> hop{};   // pass/link, a link to own/result.txt
    fs::path result;                 // where the result lands
  };
  const Case cases[] = {
      {.name = "in a folder it may not list",
       .older = true,
       .folder_mode = 0733,
       .result = output()},
      {.name = "made in a folder it may not list",
       .older = false,
       .folder_mode = 0733,
       .result = output()},
      {.name = "through a folder it may only enter",
       .older = true,
       .folder_mode = 0755,
       .link = "../pass/own/result.txt",
       .result = beyond},
      {.name = "through a link in a folder it may only enter",
       .older = true,
       .folder_mode = 0755,
       .link = "../pass/link",
       .hop = "own/result.txt",
       .result = beyond},
      {.name = "through it by an absolute link",
       .older = true,
       .folder_mode = 0755,
       .link = beyond,
       .result = beyond},
      {.name = "made through a folder it may only enter, from one it may not "
               "list",
       .older = false,
       .folder_mode = 0733,
       .link = "../pass/own/result.txt",
       .result = beyond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    fs::create_directories(own);
    Own(pass, {kOther, kOther, 0711});
    Own(own, {kRunner, kRunner, 0755});
    WriteFile(input(), kInput);
    Own(input(), {kRunner, kRunner, 0644});
    if (c.hop) fs::create_symlink(*c.hop, pass / "link");
    if (c.link) fs::create_symlink(*c.link, output());
    if (c.older) {
      WriteFile(c.result, "an older, longer result");
      Own(c.result, {kRunner, kRunner, 0640});
    }
    Own(dir_, {kOther, kOther, c.folder_mode});
    const Outcome outcome = Run(As(kRunner, kRunner));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, kShown);
    EXPECT_EQ(ReadFile(c.result), kResult);
    if (c.older) {
      EXPECT_EQ(OwnedOf(c.result), (Owned{kRunner, kRunner, 0640}));
    }
    EXPECT_EQ(TargetOf(output()), c.link.value_or("").string());
    EXPECT_EQ(Strays(), "");
    EXPECT_EQ(EntriesIn(own), fs::exists(beyond) ? 1 : 0)
        << "a new file left beside the result";
  }
}

// Makes the folders of a way to root / "far" / ... / "result.txt", and
// returns that way as a link's target of exactly length bytes, from_root
// (the way to root: absolute, or relative to the link's folder) first:
// folders with long names, then as many "./" as it takes beyond 3000 bytes
// of them, so that the file's own path stays shorter than the kernel's
// longest. Sets file to that file's path.
std::string MakeWayOfLength(const fs::path& root, const std::string& from_root,
                            std::size_t length, fs::path& file) {
  constexpr std::size_t kName = 100;      // the longest folder name used
  constexpr std::size_t kFolders = 3000;  // the most bytes of folder names
  const std::string last = "result.txt";
  std::string target = from_root + "far/";
  fs::path folder = root / "far";
  std::size_t left = length - target.size() - last.size();
  std::size_t dots = left > kFolders ? (left - kFolders) / 2 : 0;
  left -= 2 * dots;
  while (left > 0) {
    std::size_t part = std::min(left, kName + 1);  // a name and its slash
    if (left - part == 1) --part;                  // never leave a single byte
    const std::string name(part - 1, static_cast<char>('a' + left % 26));
    target += name + "/";
    folder /= name;
    left -= part;
  }
  for (std::size_t i = 0; i < dots; ++i) target += "./";
  fs::create_directories(folder);
  file = folder / last;
  return target + last;
}

// decrypted.txt a link whose target is as long as the bounds of a buffer
// that reads it (255, 256, 257 bytes, over 512, the kernel's longest, 4095),
// relative or absolute: the file the kernel reaches through it is the one
// replaced, or made where missing, and the link stays as it was.
TEST_F(DecryptFolderTest, LinkTargetsOfEveryLengthAreFollowedAsTheKernelDoes) {
  struct Case {
    std::size_t length;  // of the link's target
    bool absolute;
    bool older;  // whether the target exists before
  };
  const Case cases[] = {
      {255, false, true},  {256, false, true},  {257, false, true},
      {513, false, true},  {1100, false, true}, {4095, false, true},
      {256, true, true},   {4095, true, true},  {257, false, false},
      {513, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.length << (c.absolute ? " absolute" : "")
                 << (c.older ? "" : ", to a missing file"));
    Clear();
    fs::path file;
    const std::string target = MakeWayOfLength(
        root_, c.absolute ? root_.string() + "/" : "../", c.length, file);
    ASSERT_EQ(target.size(), c.length);
    fs::create_symlink(target, output());
    if (c.older) WriteFile(file, "an older, longer result");
    ASSERT_EQ(fs::exists(output()), c.older) << "the kernel's view";
    WriteFile(input(), kInput);
    const Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, kShown);
    EXPECT_EQ(ReadFile(file), kResult);
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(output(), file, ec)) << "not the kernel's file";
    EXPECT_EQ(TargetOf(output()), target);
    EXPECT_EQ(Strays(), "");
    EXPECT_EQ(EntriesIn(file.parent_path()), 1)
        << "a new file left beside the result";
  }
}

// A link to the very file the run opened, put at decrypted.txt while the run
// writes (the file renamed away, and a link to it made under its name): the
// path names a link now, not the file opened, so nothing is replaced: the
// run says so, and leaves the link and the file as they were.
TEST_F(DecryptFolderTest, ALinkToTheFileOpenedPutInItsPlaceIsRefused) {
  const fs::path away = root_ / "away";
  struct Case {
    const char* name;
    fs::path moved;       // where the file opened goes
    std::string link_to;  // what the link at decrypted.txt holds
  };
  const Case cases[] = {
      {"a link beside it", dir_ / "moved.txt", "moved.txt"},
      {"a link into another folder", away / "moved.txt", "../away/moved.txt"},
      {"an absolute link", away / "moved.txt", (away / "moved.txt").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    fs::create_directory(away);
    WriteFile(output(), "opened");
    ASSERT_EQ(chmod(output().c_str(), 0644), 0);
    fs::remove(input());
    EndlessInput endless(input(), 2);
    const Outcome outcome = RunWhileWaiting(Launch(), endless, [&] {
      fs::rename(output(), c.moved);
      fs::create_symlink(c.link_to, output());
    });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, kNamesALink);
    EXPECT_EQ(TargetOf(output()), c.link_to);
    EXPECT_EQ(ReadFile(c.moved), "opened");
    EXPECT_EQ(OwnedOf(c.moved).mode, 0644U);
    const std::string moved_here =
        c.moved.parent_path() == dir_ ? "moved.txt " : "";
    EXPECT_EQ(Strays(), moved_here);
    EXPECT_EQ(EntriesIn(away), c.moved.parent_path() == away ? 1 : 0);
  }
}

#ifdef __linux__
// Makes a folder append-only (as chattr +a does) while it lives, where its
// file system has the attribute; clears it when it ends.
class AppendOnly {
 public:
  explicit AppendOnly(const fs::path& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
      why_not_ =
          std::string("its flags cannot be read: ") + std::strerror(errno);
      return;
    }
    flags |= FS_APPEND_FL;
    if (ioctl(fd_, FS_IOC_SETFLAGS, &flags) != 0) {
      why_not_ = std::string(
                     "this file system has no append-only "
                     "folders: ") +
                 std::strerror(errno);
    }
  }
  ~AppendOnly() {
    int flags = 0;
    if (why_not_.empty()) {
      EXPECT_EQ(ioctl(fd_, FS_IOC_GETFLAGS, &flags), 0);
      flags &= ~FS_APPEND_FL;
      EXPECT_EQ(ioctl(fd_, FS_IOC_SETFLAGS, &flags), 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  AppendOnly(const AppendOnly&) = delete;
  AppendOnly& operator=(const AppendOnly&) = delete;

  // Why the folder is not append-only; empty when it is.
  const std::string& why_not() const { return why_not_; }

 private:
  int fd_;               // the folder
  std::string why_not_;  // why it is not append-only
};
#endif

// An append-only folder with no older result in it: the result is made
// there and written in place, and the run shows it. (The folder would keep
// any new file's name for good, so none is made.)
TEST_F(DecryptFolderTest, AnAppendOnlyFolderWithNoOlderResultGetsOne) {
#ifndef __linux__
  GTEST_SKIP() << "append-only folders are Linux's (chattr +a)";
#else
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a folder append-only";
  const fs::path kept = root_ / "kept";
  struct Case {
    const char* name;
    fs::path folder;               // the append-only folder
    std::optional<fs::path> link;  // decrypted.txt a link to this, if any
    fs::path result;               // where the result lands
  };
  const Case cases[] = {
      {"the program's folder", dir_, {}, output()},
      {"a link's missing target there", kept, "../kept/result.txt",
       kept / "result.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    fs::create_directory(kept);
    WriteFile(input(), kInput);
    if (c.link) fs::create_symlink(*c.link, output());
    Outcome outcome{};
    {
      const AppendOnly append_only(c.folder);
      if (!append_only.why_not().empty()) {
        GTEST_SKIP() << append_only.why_not();
      }
      outcome = Run();
    }
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, kShown);
    EXPECT_EQ(ReadFile(c.result), kResult);
    EXPECT_EQ(Strays(), "");
    EXPECT_EQ(EntriesIn(kept), c.folder == kept ? 1 : 0)
        << "a new file left beside the result";
  }
#endif
}

// How the kernel answers user runner's open of path for writing, one that
// may create it, as a shell's `>>` makes: 0, or its errno.
int KernelOpensToCreate(const fs::path& path, const ChildUser& runner) {
  const std::vector<gid_t> groups(runner.groups.begin(), runner.groups.end());
  const pid_t pid = fork();
  if (pid == 0) {
    // The child: system calls only.
    if (setgroups(groups.size(), groups.data()) != 0 ||
        setresgid(runner.gid, runner.gid, runner.gid) != 0 ||
        setresuid(runner.uid, runner.uid, runner.uid) != 0) {
      _exit(255);
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    _exit(fd >= 0 ? 0 : errno);
  }
  int raw = 0;
  EXPECT_EQ(waitpid(pid, &raw, 0), pid);
  EXPECT_TRUE(WIFEXITED(raw));
  EXPECT_NE(WEXITSTATUS(raw), 255) << "the child could not be the runner";
  return WEXITSTATUS(raw);
}

// Linux's rule for another user's file in a shared sticky folder
// (fs.protected_regular), at each level, which the test sets: the run
// refuses the file exactly where the kernel refuses the runner an open that
// may create it (at 1 in a folder writable by all, 1777; at 2 also in one
// writable by its group, 1775), writing nothing into it; elsewhere the
// folder still refuses the rename over it, and the result is written in
// place, the file staying its owner's.
TEST_F(DecryptFolderTest, TheStickyFolderRuleHoldsAtEachLevelAsInTheKernel) {
  if (const auto why = WhyNoOtherUsers()) GTEST_SKIP() << *why;
  KernelSetting protection("fs.protected_regular");
  if (const auto why = protection.Set("0")) GTEST_SKIP() << *why;
  const ChildUser runner{kRunner, kRunner, {kTeam}};
  struct Case {
    const char* level;
    unsigned folder_mode;  // root's folder, of group kTeam
    bool refused;
  };
  const Case cases[] = {
      {"0", 01777, false}, {"0", 01775, false}, {"1", 01777, true},
      {"1", 01775, false}, {"2", 01777, true},  {"2", 01775, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "fs.protected_regular=" << c.level << ", a folder "
                 << std::oct << c.folder_mode);
    Clear();
    WriteFile(input(), kInput);
    WriteFile(output(), "planted");
    Own(output(), {kOther, kOther, 0666});
    Own(dir_, {0, kTeam, c.folder_mode});
    const auto why_not = protection.Set(c.level);
    ASSERT_FALSE(why_not) << *why_not;
    EXPECT_EQ(KernelOpensToCreate(output(), runner), c.refused ? EACCES : 0)
        << "the kernel's own rule";
    const Outcome outcome = Run(As(runner.uid, runner.gid, runner.groups));
    if (c.refused) {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err,
                std::string("decrypt: cannot open decrypted.txt: Permission "
                            "denied") +
                    kLineEnd);
      EXPECT_EQ(ReadFile(output()), "planted");
    } else {
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(outcome.out, kShown);
      EXPECT_EQ(ReadFile(output()), kResult);
    }
    EXPECT_EQ(OwnedOf(output()), (Owned{kOther, kOther, 0666}));
    EXPECT_EQ(Strays(), "");
  }
}

}  // namespace
}  // namespace decrypt
