// Runs the decrypt program as a process over a decrypted.txt that belongs to
// someone, and checks what replacing it keeps: the owner, the group, the
// permission bits and the access list (also where the file system keeps
// none); the kernel's link rules; the file that was opened; a result its
// owner may write but not read; and each run's own result when several run
// at once.
//
// Most of these need POSIX owners, and several need root, to run the
// program as other users (by number: no account is made or needed).

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#endif
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/kernel_setting.h"
#include "app/testing/other_users.h"
#include "app/testing/process_test_support.h"
#include "restore/pair_swapper.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// The result of the input "ab cd", and what it is shown as.
constexpr const char* kInput = "ab cd";
constexpr const char* kResult = "badc";

#ifndef _WIN32
// Ignores SIGPIPE while it lives, so that a test that feeds a pipe sees a
// reader that went away as a failed write (EPIPE) rather than ending. The
// programs it starts get the signal's default action all the same.
class PipeSignalIgnored {
 public:
  PipeSignalIgnored() : before_(std::signal(SIGPIPE, SIG_IGN)) {}
  ~PipeSignalIgnored() { std::signal(SIGPIPE, before_); }
  PipeSignalIgnored(const PipeSignalIgnored&) = delete;
  PipeSignalIgnored& operator=(const PipeSignalIgnored&) = delete;

 private:
  void (*before_)(int);  // the action it had
};

// Runs the program by run, its input a pipe fed kInput in two parts, and
// calls meanwhile between the two, once the program has read the first:
// by then it has opened decrypted.txt, which it replaces only after the
// second.
Outcome RunAndMeanwhile(const fs::path& input,
                        const std::function<Outcome()>& run,
                        const std::function<void()>& meanwhile) {
  const PipeSignalIgnored feeding;
  fs::remove(input);
  EXPECT_EQ(mkfifo(input.c_str(), 0600), 0);
  Outcome outcome{};
  std::atomic<bool> ended{false};
  std::thread running([&] {
    outcome = run();
    ended = true;
  });
  // The open succeeds once the program has opened its input. (No ASSERT
  // until the run is joined.)
  int feed = -1;
  while (feed < 0 && !ended) {
    feed = open(input.c_str(), O_WRONLY | O_NONBLOCK);
    if (feed < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(feed, 0) << "the program did not open its input";
  if (feed >= 0) {
    EXPECT_EQ(write(feed, kInput, 2), 2);
    int unread = 1;
    while (unread > 0 && !ended && ioctl(feed, FIONREAD, &unread) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    meanwhile();
    EXPECT_EQ(write(feed, kInput + 2, 3), 3);
    close(feed);
  }
  running.join();
  return outcome;
}

#endif

class DecryptReplaceTest : public OtherUsersTest {};

#ifndef _WIN32
// Root's run in a user's folder leaves the file that user's, with its bits,
// set-user-ID and set-group-ID bits included, since the owner is kept.
TEST_F(DecryptReplaceTest, RootsRunKeepsTheOwnerGroupAndBits) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files to others";
  for (const Owned before :
       {Owned{kOther, kTeam, 0640}, Owned{kOther, kOther, 06755},
        Owned{kRunner, kElsewhere, 02664}}) {
    SCOPED_TRACE(testing::Message() << before);
    WriteFile(input(), kInput);
    WriteFile(output(), "an older result");
    Own(output(), before);
    const Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(ReadFile(output()), kResult);
    EXPECT_EQ(OwnedOf(output()), before);
  }
}

// A run whose owner or group cannot be kept leaves no set-user-ID or
// set-group-ID bit; a team member's run keeps the team's group, and so the
// team's access.
TEST_F(DecryptReplaceTest, AnotherUsersRunKeepsWhatItMayAndNoSetIdBits) {
  if (const auto why = WhyNoOtherUsers()) GTEST_SKIP() << *why;
  struct Case {
    const char* name;
    Owned before;
    std::vector<unsigned> runner_groups;
    Owned after;
  };
  const Case cases[] = {
      {"neither owner nor group kept",
       {kOther, kElsewhere, 06777},
       {},
       {kRunner, kRunner, 0777}},
      {"the team's group kept, not the owner",
       {kOther, kTeam, 06775},
       {kTeam},
       {kRunner, kTeam, 0775}},
      {"the team member's own file",
       {kRunner, kTeam, 0664},
       {kTeam},
       {kRunner, kTeam, 0664}},
      {"the runner's file in another's group, kept set-ID",
       {kRunner, kTeam, 06770},
       {kTeam},
       {kRunner, kTeam, 06770}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(input(), kInput);
    WriteFile(output(), "an older result");
    Own(output(), c.before);
    const Outcome outcome = Run(As(kRunner, kRunner, c.runner_groups));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(ReadFile(output()), kResult);
    EXPECT_EQ(OwnedOf(output()), c.after);
    EXPECT_EQ(Strays(), "");
  }
}

// In a sticky folder, the folder refuses to let a run rename over another
// user's file; one who may write that file gets it written in place, owner
// and all (fs.protected_regular off, as the test sets it).
TEST_F(DecryptReplaceTest, AStickyFolderOverAnotherUsersFileIsWrittenInPlace) {
  if (const auto why = WhyNoOtherUsers()) GTEST_SKIP() << *why;
  // Off: where it is on, such a file is refused (see
  // AnotherUsersFileInASharedStickyFolderIsRefused).
  KernelSetting protection("fs.protected_regular");
  if (const auto why = protection.Set("0")) GTEST_SKIP() << *why;
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  WriteFile(input(), kInput);
  WriteFile(output(), "an older, longer result");
  Own(output(), {kOther, kOther, 0666});
  const Outcome outcome = Run(As(kRunner, kRunner));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, std::string(kResult) + kLineEnd);
  EXPECT_EQ(ReadFile(output()), kResult);
  EXPECT_EQ(OwnedOf(output()), (Owned{kOther, kOther, 0666}));
  EXPECT_EQ(Strays(), "");
}

// With fs.protected_regular set (to 1, by the test), a file that another
// user planted in a shared sticky folder is refused, as the kernel refuses an
// open that may create it there: the run writes nothing into it.
TEST_F(DecryptReplaceTest, AnotherUsersFileInASharedStickyFolderIsRefused) {
  if (const auto why = WhyNoOtherUsers()) GTEST_SKIP() << *why;
  KernelSetting protection("fs.protected_regular");
  if (const auto why = protection.Set("1")) GTEST_SKIP() << *why;
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  WriteFile(input(), kInput);
  WriteFile(output(), "planted");
  Own(output(), {kOther, kOther, 0666});
  const Outcome outcome = Run(As(kRunner, kRunner));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            std::string("decrypt: cannot open decrypted.txt: Permission "
                        "denied") +
                kLineEnd);
  EXPECT_EQ(ReadFile(output()), "planted");
  EXPECT_EQ(Strays(), "");
}

// A link that another user planted in a shared sticky folder is refused by
// the kernel, as it refuses it to the shell: the file it leads to is not
// touched.
TEST_F(DecryptReplaceTest, AnotherUsersLinkInAStickyFolderIsRefused) {
  if (const auto why = WhyNoOtherUsers()) GTEST_SKIP() << *why;
  KernelSetting protection("fs.protected_symlinks");
  if (const auto why = protection.Set("1")) GTEST_SKIP() << *why;
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  const fs::path precious = root_ / "precious.txt";
  WriteFile(precious, "precious");
  Own(precious, {kRunner, kRunner, 0644});
  fs::create_symlink(precious, output());
  Own(output(), {kOther, kOther, 0});
  WriteFile(input(), kInput);
  const Outcome outcome = Run(As(kRunner, kRunner));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            std::string("decrypt: cannot open decrypted.txt: Permission "
                        "denied") +
                kLineEnd);
  EXPECT_EQ(ReadFile(precious), "precious");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(output())));
}

// The access list goes with the file, and with it the mode's group bits,
// which are its mask.
TEST_F(DecryptReplaceTest, TheAccessListIsKept) {
  if (std::system("command -v setfacl getfacl >/dev/null") != 0) {
    GTEST_SKIP() << "no setfacl and getfacl here (Debian's acl package)";
  }
  WriteFile(input(), kInput);
  WriteFile(output(), "an older result");
  ASSERT_EQ(chmod(output().c_str(), 0640), 0);
  const std::string file = output().string();
  if (std::system(("setfacl -m u:1:rw '" + file + "' 2>/dev/null").c_str()) !=
      0) {
    GTEST_SKIP() << "this file system takes no access list";
  }
  const fs::path before = root_ / "before.acl";
  const fs::path after = root_ / "after.acl";
  const std::string get = "getfacl -c -n '" + file + "' 2>/dev/null > ";
  ASSERT_EQ(std::system((get + "'" + before.string() + "'").c_str()), 0);
  const unsigned mode = OwnedOf(output()).mode;
  const Outcome outcome = Run();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(ReadFile(output()), kResult);
  ASSERT_EQ(std::system((get + "'" + after.string() + "'").c_str()), 0);
  EXPECT_NE(ReadFile(before).find("user:1:rw-"), std::string::npos);
  EXPECT_EQ(ReadFile(after), ReadFile(before));
  EXPECT_EQ(OwnedOf(output()).mode, mode);
}

// A folder's default access list, which the system gives every file made
// in it, does not reach the result: it has exactly the older one's list, or
// none where that had none (else a user the older result kept out could
// read the new one).
TEST_F(DecryptReplaceTest, AFoldersDefaultAccessListIsNotGiven) {
  if (std::system("command -v setfacl getfacl >/dev/null") != 0) {
    GTEST_SKIP() << "no setfacl and getfacl here (Debian's acl package)";
  }
  const std::string folder = dir_.string();
  if (std::system(
          ("setfacl -d -m u:1:rw '" + folder + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this file system takes no access list";
  }
  const std::string file = output().string();
  const fs::path before = root_ / "before.acl";
  const fs::path after = root_ / "after.acl";
  const std::string get = "getfacl -c -n '" + file + "' 2>/dev/null > ";
  // The older result's own list: none, or one of its own.
  for (const char* own : {"", "u:2:r"}) {
    SCOPED_TRACE(own);
    WriteFile(input(), kInput);
    fs::remove(output());
    WriteFile(output(), "an older result");
    // Made in the folder, it has the folder's list; set it as asked.
    ASSERT_EQ(std::system(("setfacl -b '" + file + "'").c_str()), 0);
    if (*own != '\0') {
      ASSERT_EQ(
          std::system(
              ("setfacl -m " + std::string(own) + " '" + file + "'").c_str()),
          0);
    }
    ASSERT_EQ(chmod(output().c_str(), 0640), 0);
    ASSERT_EQ(std::system((get + "'" + before.string() + "'").c_str()), 0);
    const Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(ReadFile(output()), kResult);
    ASSERT_EQ(std::system((get + "'" + after.string() + "'").c_str()), 0);
    EXPECT_EQ(ReadFile(before).find("user:1:"), std::string::npos);
    EXPECT_EQ(ReadFile(after), ReadFile(before));
    EXPECT_EQ(OwnedOf(output()).mode, 0640U);
    EXPECT_EQ(Strays(), "");
  }
}

// A folder whose entries can be neither renamed nor removed (append-only,
// immutable) gets the result written in place, and keeps no new file.
TEST_F(DecryptReplaceTest, AFolderThatKeepsItsEntriesGetsTheResultInPlace) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can make a folder append-only or immutable";
  }
  if (std::system("command -v chattr >/dev/null") != 0) {
    GTEST_SKIP() << "no chattr here (Debian's e2fsprogs package)";
  }
  const std::string folder = dir_.string();
  for (const char* flag : {"a", "i"}) {
    SCOPED_TRACE(flag);
    WriteFile(input(), kInput);
    WriteFile(output(), "an older, longer result");
    struct stat older {};
    ASSERT_EQ(stat(output().c_str(), &older), 0);
    const std::string set =
        "chattr +" + std::string(flag) + " '" + folder + "' 2>/dev/null";
    if (std::system(set.c_str()) != 0) {
      GTEST_SKIP() << "this file system has no append-only or immutable "
                      "folders (chattr +"
                   << flag << " failed)";
    }
    const Outcome outcome = Run();
    ASSERT_EQ(
        std::system(
            ("chattr -" + std::string(flag) + " '" + folder + "'").c_str()),
        0);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, std::string(kResult) + kLineEnd);
    EXPECT_EQ(ReadFile(output()), kResult);
    struct stat now {};
    ASSERT_EQ(stat(output().c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, older.st_ino) << "not written in place";
    EXPECT_EQ(Strays(), "");
  }
}

// When the path comes to name another file while the run writes (another
// file, or a link, renamed over it), nothing is replaced and that file
// stays: unless it is like the one opened (owner, group, bits, access list)
// as another run's result is (see RunsAtOnceEachShowTheirOwnResult).
TEST_F(DecryptReplaceTest, APathThatNamesAnotherFileByNowIsNotReplaced) {
  const fs::path other = root_ / "other.txt";
  const fs::path link = root_ / "link";
  const fs::path elsewhere = root_ / "elsewhere.txt";
  struct Case {
    const char* name;
    bool link;  // a link to `elsewhere`, else `other` with other bits
  };
  for (const Case c : {Case{"another file, with other bits", false},
                       Case{"a link to another file", true}}) {
    SCOPED_TRACE(c.name);
    WriteFile(output(), "opened");
    ASSERT_EQ(chmod(output().c_str(), 0644), 0);
    WriteFile(other, "put there meanwhile");
    ASSERT_EQ(chmod(other.c_str(), 0600), 0);
    WriteFile(elsewhere, "put there meanwhile");
    ASSERT_EQ(chmod(elsewhere.c_str(), 0644), 0);
    fs::remove(link);
    fs::create_symlink(elsewhere, link);
    const Outcome outcome = RunAndMeanwhile(
        input(), [this] { return Run(); },
        [&] { fs::rename(c.link ? link : other, output()); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.link ? kNamesALink : kNamesAnotherFile);
    EXPECT_EQ(ReadFile(output()), "put there meanwhile");
    EXPECT_EQ(ReadFile(elsewhere), "put there meanwhile");
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(output())), c.link);
    fs::remove(output());
    EXPECT_EQ(Strays(), "");
  }
}

// A link into another folder, and a chain of relative links across
// folders, each resolved from the folder of the link that holds it: the
// last target is replaced in its own folder, the links stay.
TEST_F(DecryptReplaceTest, RelativeLinksAcrossFoldersReachTheirTarget) {
  fs::create_directories(root_ / "a" / "b");
  fs::create_directories(root_ / "c");
  WriteFile(root_ / "c" / "result.txt", "an older result");
  // decrypted.txt -> ../a/b/hop -> ../../c/result.txt
  fs::create_symlink("../../c/result.txt", root_ / "a" / "b" / "hop");
  fs::create_symlink("../a/b/hop", output());
  WriteFile(input(), kInput);
  const Outcome outcome = Run();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(ReadFile(root_ / "c" / "result.txt"), kResult);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(output())));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root_ / "a" / "b" / "hop")));
  EXPECT_EQ(Strays(), "");
}

// A link to a file on another file system: the new file is made in the
// target's folder, since a rename cannot cross file systems.
TEST_F(DecryptReplaceTest, ALinkToAnotherFileSystemHasItsTargetReplaced) {
  struct stat here {};
  struct stat shm {};
  if (stat("/dev/shm", &shm) != 0 || stat(root_.c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev || access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/shm on another file system here";
  }
  const fs::path elsewhere = fs::path("/dev/shm") / root_.filename();
  fs::create_directory(elsewhere);
  const fs::path target = elsewhere / "result.txt";
  WriteFile(target, "an older result");
  fs::create_symlink(target, output());
  WriteFile(input(), kInput);
  const Outcome outcome = Run();
  const std::string after = ReadFile(target);
  const bool stray = fs::directory_iterator(elsewhere)->path() != target ||
                     std::distance(fs::directory_iterator(elsewhere),
                                   fs::directory_iterator()) != 1;
  fs::remove_all(elsewhere);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(after, kResult);
  EXPECT_FALSE(stray) << "a new file was left beside the target";
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(output())));
}
#endif

#ifdef _WIN32
// On Windows the new file takes the older one's attributes (here: hidden),
// as ReplaceFileW gives them.
TEST_F(DecryptReplaceTest, WindowsAttributesAreKept) {
  WriteFile(input(), kInput);
  WriteFile(output(), "an older result");
  const std::wstring name = output().wstring();
  ASSERT_NE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
  const Outcome outcome = Run();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(ReadFile(output()), kResult);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0U);
}
#endif

// Runs at once, in folders whose decrypted.txt all lead to one file, each
// show their own result, not another run's that replaced it meanwhile.
TEST_F(DecryptReplaceTest, RunsAtOnceEachShowTheirOwnResult) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  if (DECRYPT_EMULATED) {
    GTEST_SKIP() << "under qemu, a child forked while other threads of the "
                    "test fork can hang before its exec, on a lock of the "
                    "emulator's own; the native suites run this test";
  }
  constexpr int kRuns = 6;
  constexpr std::size_t kSize = std::size_t{1} << 20;
  const fs::path shared = root_ / "shared.txt";
  WriteFile(shared, "");
  std::vector<fs::path> folders;
  for (int i = 0; i < kRuns; ++i) {
    folders.push_back(root_ / ("run" + std::to_string(i)));
    fs::create_directory(folders.back());
    // "ba" restores to "ab": each run's result is its own letter pairs.
    const char a = static_cast<char>('a' + i);
    const char b = static_cast<char>('n' + i);
    std::string text;
    for (std::size_t k = 0; k < kSize; k += 2) text.append({b, a});
    WriteFile(folders.back() / "decrypt.txt", text);
    fs::create_symlink("../shared.txt", folders.back() / "decrypted.txt");
  }
  for (int round = 0; round < 3; ++round) {
    // From the second round on, with an access list, which each run's
    // result carries and is compared by, where the file system keeps them.
    if (round == 1) GiveAccessList(shared);
    std::vector<Outcome> outcomes(kRuns);
    std::vector<std::thread> runs;
    runs.reserve(kRuns);
    for (int i = 0; i < kRuns; ++i) {
      runs.emplace_back([&, i] {
        Launch launch;
        launch.folder = folders[i];
        outcomes[i] = Run(launch);
      });
    }
    for (std::thread& t : runs) t.join();
    for (int i = 0; i < kRuns; ++i) {
      SCOPED_TRACE(i);
      const char a = static_cast<char>('a' + i);
      const char b = static_cast<char>('n' + i);
      std::string own;
      for (std::size_t k = 0; k < kSize; k += 2) own.append({a, b});
      EXPECT_EQ(outcomes[i].status, 0) << outcomes[i].err;
      EXPECT_TRUE(outcomes[i].out == own + kLineEnd)
          << "run " << i << " showed " << outcomes[i].out.size()
          << " bytes beginning " << outcomes[i].out.substr(0, 8);
    }
  }
#endif
}

#ifndef _WIN32
// Whether /proc/locks shows a process waiting for a lock on the file with
// inode number `inode`.
bool SomeoneWaitsToLock(ino_t inode) {
  const std::string locks = ReadFile("/proc/locks");
  std::string id(1, ':');
  id.append(std::to_string(inode)).append(1, ' ');
  for (std::size_t at = 0; at < locks.size();) {
    std::size_t end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(at, end - at);
    if (line.find("->") != std::string::npos &&
        line.find(id) != std::string::npos) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

// Runs that write one result in place at the same time (their folders take
// no new file, and links lead both to it) take turns: the second waits
// until the first has read its result back, each shows its own result, and
// the file ends holding one whole result, the second's.
TEST_F(DecryptReplaceTest, RunsWritingOneResultInPlaceTakeTurns) {
  if (const auto why = WhyNoOtherUsers()) GTEST_SKIP() << *why;
  if (!fs::exists("/proc/locks")) {
    GTEST_SKIP() << "no /proc/locks here, to see a run wait for the lock";
  }
  // Folders that the runner may not write, so that both write in place.
  const fs::path common = root_ / "common";
  const fs::path first = root_ / "first";
  const fs::path second = root_ / "second";
  for (const fs::path& folder : {common, first, second}) {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
  }
  const fs::path shared = common / "shared.txt";
  WriteFile(shared, "an older result");
  Own(shared, {kRunner, kRunner, 0644});
  struct stat held {};
  ASSERT_EQ(stat(shared.c_str(), &held), 0);
  fs::create_symlink(shared, first / "decrypted.txt");
  fs::create_symlink(shared, second / "decrypted.txt");
  // Each run's own text: several blocks, of letters of its own.
  const std::string one = Letters(std::size_t{3} << 20);
  std::string two(std::size_t{2} << 20, 'q');
  for (std::size_t i = 1; i < two.size(); i += 2) two[i] = 'z';
  WriteFile(second / "decrypt.txt", two);
  // The first run's input is fed in two parts: it writes the first in
  // place, then waits for the second, holding the result. A first run that
  // fails before it reads all fails the test, not the test program.
  const PipeSignalIgnored feeding;
  const fs::path pipe = first / "decrypt.txt";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  Outcome first_outcome{};
  Outcome second_outcome{};
  std::atomic<bool> first_ended{false};
  std::atomic<bool> second_ended{false};
  std::thread first_run([&] {
    Launch launch = As(kRunner, kRunner);
    launch.folder = first;
    first_outcome = Run(launch);
    first_ended = true;
  });
  int feed = -1;
  while (feed < 0 && !first_ended) {
    feed = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (feed < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::thread second_run;
  if (feed >= 0) {
    const std::size_t half = one.size() / 2;
    const int blocking = fcntl(feed, F_GETFL) & ~O_NONBLOCK;
    EXPECT_EQ(fcntl(feed, F_SETFL, blocking), 0);
    EXPECT_EQ(write(feed, one.data(), half), static_cast<ssize_t>(half));
    int unread = 1;
    while (unread > 0 && !first_ended && ioctl(feed, FIONREAD, &unread) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    second_run = std::thread([&] {
      Launch launch = As(kRunner, kRunner);
      launch.folder = second;
      second_outcome = Run(launch);
      second_ended = true;
    });
    // Until the second run waits for its turn (or, where runs took none,
    // ends).
    while (!second_ended && !SomeoneWaitsToLock(held.st_ino)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(write(feed, one.data() + half, one.size() - half),
              static_cast<ssize_t>(one.size() - half));
    close(feed);
  }
  first_run.join();
  if (second_run.joinable()) second_run.join();
  EXPECT_EQ(first_outcome.status, 0) << first_outcome.err;
  EXPECT_EQ(second_outcome.status, 0) << second_outcome.err;
  EXPECT_TRUE(first_outcome.out == RestorePlain(one) + kLineEnd)
      << "the first run did not show its own result";
  EXPECT_TRUE(second_outcome.out == RestorePlain(two) + kLineEnd)
      << "the second run did not show its own result";
  EXPECT_TRUE(ReadFile(shared) == RestorePlain(two))
      << "the result is not the second run's, whole";
}
#endif

#ifndef _WIN32
// A decrypted.txt that its owner may write but not read (0200) is replaced
// all the same, its bits kept; where the folder takes no new file it is
// written in place, and the run then says that it cannot read it back.
TEST_F(DecryptReplaceTest, AWriteOnlyResultIsReplacedOrWrittenInPlace) {
  Launch launch;  // an ordinary user's run, which modes bind
  if (geteuid() == 0) {
    if (const auto why = WhyNoOtherUsers()) GTEST_SKIP() << *why;
    launch = As(kRunner, kRunner);
  }
  struct Case {
    const char* name;
    fs::perms folder;  // the folder's permissions while the program runs
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"a folder that takes a new file", fs::perms::all, 0,
       std::string(kResult) + kLineEnd, ""},
      {"a folder that takes none: written in place",
       fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
           fs::perms::others_exec,
       1, "",
       std::string("decrypt: cannot read back decrypted.txt: Permission "
                   "denied") +
           kLineEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(dir_, fs::perms::all);
    fs::remove(output());
    WriteFile(input(), kInput);
    WriteFile(output(), "an older, longer result");
    if (geteuid() == 0) Own(output(), {kRunner, kRunner, 0200});
    ASSERT_EQ(chmod(output().c_str(), 0200), 0);
    fs::permissions(dir_, c.folder);
    const Outcome outcome = Run(launch);
    fs::permissions(dir_, fs::perms::all);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(OwnedOf(output()).mode, 0200U);
    ASSERT_EQ(chmod(output().c_str(), 0600), 0);
    EXPECT_EQ(ReadFile(output()), kResult);
    EXPECT_EQ(Strays(), "");
  }
}

// A file put at the result's path while the run writes, with the owner,
// group and bits of the one opened but another access list, is not like it
// (see RunsAtOnceEachShowTheirOwnResult): it is not replaced.
TEST_F(DecryptReplaceTest, AFileWithAnotherAccessListByNowIsNotReplaced) {
  const fs::path other = root_ / "other.txt";
  WriteFile(other, "put there meanwhile");
  ASSERT_EQ(chmod(other.c_str(), 0644), 0);
  if (!GiveAccessList(other)) {
    GTEST_SKIP() << "no access lists here (setfacl, a file system that "
                    "keeps them)";
  }
  WriteFile(output(), "opened");
  ASSERT_EQ(chmod(output().c_str(), 0644), 0);
  ASSERT_EQ(OwnedOf(other), OwnedOf(output()));
  const Outcome outcome = RunAndMeanwhile(
      input(), [this] { return Run(); }, [&] { fs::rename(other, output()); });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, kNamesAnotherFile);
  EXPECT_EQ(ReadFile(output()), "put there meanwhile");
  EXPECT_EQ(Strays(), "");
}

// Where the result is reached at the end of as many links as the kernel
// follows (40), and a link is put in its place while the run writes, the
// path names a link now, which is never like the file opened, whatever file
// it leads to: it is not replaced.
TEST_F(DecryptReplaceTest, ALinkPutAtTheEndOfTheLongestChainIsNotReplaced) {
  constexpr int kLinks = 40;
  const fs::path chain = root_ / "chain";
  fs::create_directory(chain);
  // decrypted.txt -> ../chain/1 -> 2 -> ... -> 39 -> result.txt
  fs::create_symlink("../chain/1", output());
  for (int i = 1; i < kLinks; ++i) {
    fs::create_symlink(i + 1 < kLinks ? std::to_string(i + 1) : "result.txt",
                       chain / std::to_string(i));
  }
  const fs::path result = chain / "result.txt";
  const fs::path other = chain / "other.txt";
  WriteFile(result, "opened");
  WriteFile(other, "put there meanwhile");
  ASSERT_EQ(chmod(result.c_str(), 0644), 0);
  ASSERT_EQ(chmod(other.c_str(), 0644), 0);
  fs::create_symlink("other.txt", chain / "link");
  const Outcome outcome = RunAndMeanwhile(
      input(), [this] { return Run(); },
      [&] { fs::rename(chain / "link", result); });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, kNamesALink);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(result)));
  EXPECT_EQ(ReadFile(other), "put there meanwhile");
  EXPECT_EQ(
      std::distance(fs::directory_iterator(chain), fs::directory_iterator()),
      kLinks + 1)
      << "a new file was left beside the result";
}
#endif

#ifdef __linux__
// Unmounts what is mounted at a folder when it ends.
class Unmounting {
 public:
  explicit Unmounting(fs::path folder) : folder_(std::move(folder)) {}
  ~Unmounting() {
    EXPECT_EQ(umount2(folder_.c_str(), MNT_DETACH), 0) << folder_;
  }
  Unmounting(const Unmounting&) = delete;
  Unmounting& operator=(const Unmounting&) = delete;

 private:
  fs::path folder_;  // where a file system is mounted
};

// On a file system that keeps no access lists (ramfs) the result is replaced
// as elsewhere: the older one simply has none. The ramfs is mounted over the
// program's folder in a mount namespace of this test program's own, and
// unmounted whatever the outcome.
TEST_F(DecryptReplaceTest, AFileSystemWithoutAccessListsTakesTheResult) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount a file system";
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace of this test's own here: "
                 << std::strerror(errno);
  }
  if (mount("ramfs", dir_.c_str(), "ramfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "no ramfs here: " << std::strerror(errno);
  }
  const Unmounting unmounting(dir_);
  WriteFile(input(), kInput);
  WriteFile(output(), "an older result");
  ASSERT_EQ(chmod(output().c_str(), 0640), 0);
  const Outcome outcome = Run();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, std::string(kResult) + kLineEnd);
  EXPECT_EQ(ReadFile(output()), kResult);
  EXPECT_EQ(OwnedOf(output()).mode, 0640U);
  EXPECT_EQ(Strays(), "");
}
#endif

}  // namespace
}  // namespace decrypt
