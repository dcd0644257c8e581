// Attackers racing the program: another user who swaps names in her own
// folders over and over, with one call (renameat2's RENAME_EXCHANGE), while
// root's runs go on, for hundreds of rounds. Each round runs the program as a
// process; the losses of each kind are counted over the rounds and must be
// none. Linux, as root only; they carry the label "race" (docs/development.md,
// "Test labels"), which the check of each change leaves to the release on
// most processors.

#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/testing/other_users.h"
#include "app/testing/process_test_support.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// The input of every run.
constexpr const char* kInput = "ab cd";

class DecryptRaceTest : public OtherUsersTest {};

#if defined(__linux__) && defined(RENAME_EXCHANGE)
// The attacker: a user of her own, by number.
constexpr unsigned kAttacker = 64033;

// Whether each run is some ten times slower: under an emulator (qemu), or
// built with the sanitizers. The attackers' tests then take fewer rounds,
// enough to run the same steps; the native optimised and debug suites are
// where they count the losses.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSlowRuns = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSlowRuns = true;
#else
constexpr bool kSlowRuns = DECRYPT_EMULATED;
#endif
#else
constexpr bool kSlowRuns = DECRYPT_EMULATED;
#endif

// A user of her own (by number) who swaps two links of hers, over and over,
// with one call (renameat2's RENAME_EXCHANGE), in a child process, until it
// is destroyed.
class LinkSwapper {
 public:
  // Swaps the entries a and b as user uid (group uid).
  LinkSwapper(const fs::path& a, const fs::path& b, unsigned uid) {
    pid_ = fork();
    if (pid_ != 0) return;
    // The child: async-signal-safe calls only.
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(1);
    }
    for (;;)
      renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  }
  ~LinkSwapper() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;  // the child
};

// The files in folder other than keep, each followed by a space.
std::string OthersIn(const fs::path& folder, const std::string& keep) {
  std::string others;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != keep) others += name + " ";
  }
  return others;
}

// Root runs the program where decrypted.txt leads through a link of
// another user's, m/d, which she swaps with her other link m/e over and
// over while root's runs go on: one of them leads to her own folder, the
// other to one of root's. Whichever file a run opens, it must be the one
// replaced, in its own folder: root's file never becomes hers (her owner,
// her bits), no root-owned set-ID file with the run's text lands in her
// folder, and no new file is left in either folder. (Before the run held
// the folder it opened, a few runs in a hundred lost each of these.)
TEST_F(DecryptRaceTest, ALinkSwappedOverAndOverSendsNoStepElsewhere) {
  if (const auto why = WhyNoOtherUsers()) GTEST_SKIP() << *why;
  constexpr int kRounds = kSlowRuns ? 100 : 400;
  const fs::path m = root_ / "m";
  const fs::path hers = m / "A";
  const fs::path roots = root_ / "roots";
  fs::create_directories(hers);
  fs::create_directory(roots);
  fs::create_symlink("A", m / "d");
  fs::create_symlink(roots, m / "e");
  for (const fs::path& p : {m, hers, m / "d", m / "e"}) {
    Own(p, {kAttacker, kAttacker, 0755});
  }
  ASSERT_EQ(chmod(roots.c_str(), 0755), 0);
  if (renameat2(AT_FDCWD, (m / "d").c_str(), AT_FDCWD, (m / "e").c_str(),
                RENAME_EXCHANGE) != 0 ||
      renameat2(AT_FDCWD, (m / "d").c_str(), AT_FDCWD, (m / "e").c_str(),
                RENAME_EXCHANGE) != 0) {
    GTEST_SKIP() << "this file system cannot exchange two names "
                    "(renameat2's RENAME_EXCHANGE)";
  }
  WriteFile(input(), kInput);
  struct Case {
    const char* name;  // the file, in both folders
    Owned roots_file;  // root's, in root's folder
  };
  for (const Case c :
       {Case{"victim", {0, 0, 0644}}, Case{"suid", {0, 0, 04755}}}) {
    SCOPED_TRACE(c.name);
    for (const fs::path& folder : {roots, hers}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        fs::remove(entry.path());
      }
    }
    fs::remove(output());
    fs::create_symlink(fs::path("../m/d") / c.name, output());
    int taken = 0;   // rounds that left root's file hers
    int set_id = 0;  // rounds that left a set-ID file in her folder
    int strays = 0;  // rounds that left a new file in either folder
    const LinkSwapper swapper(m / "d", m / "e", kAttacker);
    ASSERT_TRUE(swapper.started());
    for (int round = 0; round < kRounds; ++round) {
      WriteFile(roots / c.name, "root's own");
      Own(roots / c.name, c.roots_file);
      WriteFile(hers / c.name, "hers");
      Own(hers / c.name, {kAttacker, kAttacker, 0666});
      Run();
      if (OwnedOf(roots / c.name) != c.roots_file) ++taken;
      struct stat st {};
      if (lstat((hers / c.name).c_str(), &st) == 0 &&
          (st.st_mode & (S_ISUID | S_ISGID)) != 0) {
        ++set_id;
      }
      const std::string left = OthersIn(roots, c.name) + OthersIn(hers, c.name);
      if (!left.empty()) {
        ++strays;
        for (const fs::path& folder : {roots, hers}) {
          for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename() != c.name) fs::remove(entry.path());
          }
        }
      }
    }
    EXPECT_EQ(taken, 0) << "rounds of " << kRounds;
    EXPECT_EQ(set_id, 0) << "rounds of " << kRounds;
    EXPECT_EQ(strays, 0) << "rounds of " << kRounds;
  }
}

// A user who swaps her result with a pipe of hers, over and over, in her own
// folder where root runs the program, never gets the pipe opened for
// writing (nor would a device be): only a regular file is ever opened to be
// read or written. (Before, 70 to 85 runs in 300 opened it.)
TEST_F(DecryptRaceTest, APipeSwappedInIsNeverOpenedForWriting) {
  if (const auto why = WhyNoOtherUsers()) GTEST_SKIP() << *why;
  constexpr int kRounds = kSlowRuns ? 100 : 300;
  const fs::path hers = root_ / "hers";
  fs::create_directory(hers);
  WriteFile(hers / "decrypt.txt", kInput);
  WriteFile(hers / "decrypted.txt", "hers");
  ASSERT_EQ(mkfifo((hers / "pipe").c_str(), 0666), 0);
  for (const fs::path& p : {hers, hers / "decrypted.txt", hers / "pipe"}) {
    Own(p, {kAttacker, kAttacker, p == hers ? 0755U : 0666U});
  }
  // Exchanged there and back, to see that the file system can.
  if (renameat2(AT_FDCWD, (hers / "pipe").c_str(), AT_FDCWD,
                (hers / "decrypted.txt").c_str(), RENAME_EXCHANGE) != 0 ||
      renameat2(AT_FDCWD, (hers / "pipe").c_str(), AT_FDCWD,
                (hers / "decrypted.txt").c_str(), RENAME_EXCHANGE) != 0) {
    GTEST_SKIP() << "this file system cannot exchange two names "
                    "(renameat2's RENAME_EXCHANGE)";
  }
  // The pipe closed after an open for writing, whatever its name by then.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  int opened = 0;
  Launch launch;
  launch.folder = hers;
  for (int round = 0; round < kRounds; ++round) {
    // Made again each round: a run may have replaced either.
    fs::remove(hers / "decrypted.txt");
    fs::remove(hers / "pipe");
    WriteFile(hers / "decrypted.txt", "hers");
    ASSERT_EQ(mkfifo((hers / "pipe").c_str(), 0666), 0);
    for (const char* name : {"decrypted.txt", "pipe"}) {
      Own(hers / name, {kAttacker, kAttacker, 0666});
    }
    ASSERT_GE(inotify_add_watch(watch, (hers / "pipe").c_str(), IN_CLOSE_WRITE),
              0);
    {
      const LinkSwapper swapper(hers / "decrypted.txt", hers / "pipe",
                                kAttacker);
      ASSERT_TRUE(swapper.started());
      Run(launch);
    }
    alignas(struct inotify_event) char events[4096];
    for (ssize_t n; (n = read(watch, events, sizeof(events))) > 0;) {
      for (ssize_t at = 0; at < n;) {
        struct inotify_event event {};
        std::memcpy(&event, events + at, sizeof(event));
        opened += (event.mask & IN_CLOSE_WRITE) != 0 ? 1 : 0;
        at += static_cast<ssize_t>(sizeof(event) + event.len);
      }
    }
  }
  close(watch);
  EXPECT_EQ(opened, 0) << "runs of " << kRounds;
}
#endif

}  // namespace
}  // namespace decrypt
