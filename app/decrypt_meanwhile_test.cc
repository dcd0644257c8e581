// What others do to the folder while a run replaces decrypted.txt, and what
// the run makes of it: attributes changed before the commit, the result
// moved away from under a run that writes in place, a path that changes
// before the walk, things swapped in where /proc is missing, another user's
// file or link in a shared sticky folder where /proc is missing, a file
// mounted over the result. Each is made at a chosen moment through a
// FaultyFileSystem (testing/faulty_file_system.h), within the test program
// or, where the test needs a process or a mount namespace of its own, in a
// forked copy of it.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/decrypt_run.h"
#include "app/file_system.h"
#include "app/testing/faulty_file_system.h"
#include "app/testing/process_test_support.h"
#include "restore/pair_swapper.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

#ifdef __linux__

constexpr const char* kOlder = "an older, longer result";

// The bits of the file at path, as lstat finds them.
unsigned BitsOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777U;
}

// Counts the opens of the file at path for writing that close meanwhile:
// inotify's close-after-write events, from its making to Count.
class WritesWatched {
 public:
  explicit WritesWatched(const fs::path& path)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_CLOSE_WRITE | IN_OPEN),
              0);
  }
  ~WritesWatched() { close(fd_); }
  WritesWatched(const WritesWatched&) = delete;
  WritesWatched& operator=(const WritesWatched&) = delete;

  // The opens for writing, and all opens, seen so far.
  std::pair<int, int> Count() {
    alignas(inotify_event) char events[4096];
    for (ssize_t n = 0; (n = read(fd_, events, sizeof events)) > 0;) {
      for (char* at = events; at < events + n;) {
        const auto* event = reinterpret_cast<inotify_event*>(at);
        if ((event->mask & IN_CLOSE_WRITE) != 0) ++writes_;
        if ((event->mask & IN_OPEN) != 0) ++opens_;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return {writes_, opens_};
  }

 private:
  int fd_;
  int writes_ = 0;
  int opens_ = 0;
};

class DecryptMeanwhileTest : public DecryptProcessTest {
 protected:
  // Why the test cannot make a mount namespace of its own here, or empty.
  static std::string WhyNoNamespace() {
    if (geteuid() != 0) return "only root can make a mount namespace";
    if (DECRYPT_EMULATED) {
      return "qemu needs /proc itself, and emulates no mount namespace";
    }
    return "";
  }

  // Runs the decryption through files in a forked copy of the test program,
  // after prepare (in the child; it returns false, with errno set, where it
  // cannot) and before then (in the child too, to look at what the run
  // left where only the child sees it), and collects what it did. Status
  // 125 says prepare failed.
  Outcome RunPrepared(FaultyFileSystem& files,
                      const std::function<bool()>& prepare,
                      const std::function<void()>& then = {},
                      Launch launch = Launch()) const {
    launch.in_process = [&] {
      if (!prepare()) {
        std::cerr << "cannot prepare the run: " << std::strerror(errno) << '\n';
        return 125;
      }
      const int status = RunDecryption(files, std::cout, std::cerr);
      std::cout.flush();
      if (then) then();
      return status;
    };
    return Run(launch);
  }
};

// Keep gives the new file the older one's owner, group, bits and access
// list as they are when the new file takes its place, not as they were when
// the run opened it: a chmod or an access list given meanwhile holds.
class DecryptAtTheCommitTest : public DecryptMeanwhileTest {
 protected:
  // Runs over an older 0644 result that change alters just before Keep.
  Outcome RunChangedBeforeKeep(const std::function<void()>& change) {
    WriteFile(output(), kOlder);
    fs::permissions(output(), fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read |
                                  fs::perms::others_read);
    WriteFile(input(), "ab cd");
    FaultyFileSystem files;
    files.BeforeStep(Step::kKeep, change);
    return RunHere(files);
  }
};

TEST_F(DecryptAtTheCommitTest, TheBitsKeptAreThoseAtTheCommit) {
  const Outcome outcome = RunChangedBeforeKeep([this] {
    fs::permissions(output(), fs::perms::owner_read | fs::perms::owner_write);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(ReadFile(output()), "badc");
  EXPECT_EQ(BitsOf(output()), 0600U);
}

TEST_F(DecryptAtTheCommitTest, TheAccessListKeptIsTheOneAtTheCommit) {
  WriteFile(root_ / "probe", "");
  if (!GiveAccessList(root_ / "probe")) {
    GTEST_SKIP() << "this file system keeps no access list";
  }
  const Outcome outcome =
      RunChangedBeforeKeep([this] { ASSERT_TRUE(GiveAccessList(output())); });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(ReadFile(output()), "badc");
  EXPECT_GT(getxattr(output().c_str(), "system.posix_acl_access", nullptr, 0),
            0)
      << "the result has no access list";
}

// A run that writes in place (the folder refused the rename) and finds,
// when done, that the result's name no longer leads to the file it wrote
// (another was moved over it) says so, and fails: its result is where no one
// finds it.
TEST_F(DecryptMeanwhileTest, ANameMovedAwayFromTheFileWrittenInPlaceFails) {
  WriteFile(output(), kOlder);
  WriteFile(input(), "ab cd");
  FaultyFileSystem files;
  files.FailCall("rename", 0, EPERM);
  files.BeforeCall("truncate", [this](const std::string&) {
    WriteFile(root_ / "other", "moved over it");
    fs::rename(root_ / "other", output());
  });
  const Outcome outcome = RunHere(files);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "decrypt: cannot replace decrypted.txt: its path no longer names "
            "the file written\n");
  EXPECT_EQ(ReadFile(output()), "moved over it");
  EXPECT_EQ(Strays(), "");
}

// A failure of the walk to the result's folder is reported with its own
// reason at once, rather than taken for a changed path and looked at again
// a hundred times.
TEST_F(DecryptMeanwhileTest, AFailedWalkIsReportedWithItsOwnReason) {
  for (const bool older : {true, false}) {
    SCOPED_TRACE(older ? "an older result" : "no older result");
    fs::remove(output());
    if (older) WriteFile(output(), kOlder);
    WriteFile(input(), "ab");
    FaultyFileSystem files;
    files.FailCall("walk", 0, EMFILE);
    const Outcome outcome = RunHere(files);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "decrypt: cannot open decrypted.txt: Too many open files\n");
    EXPECT_EQ(files.CallsOf("walk"), 1);
    EXPECT_EQ(fs::exists(output()), older);
  }
}

// A path that changes between the open and the walk (the result replaced
// by another regular file) is looked at again, and the run succeeds on what
// it names by then, keeping that file's bits.
TEST_F(DecryptMeanwhileTest, APathChangedBeforeTheWalkIsLookedAtAgain) {
  WriteFile(output(), kOlder);
  WriteFile(input(), "ab cd");
  FaultyFileSystem files;
  files.BeforeCall("walk", [this](const std::string&) {
    WriteFile(root_ / "other", "another file");
    fs::permissions(root_ / "other",
                    fs::perms::owner_read | fs::perms::owner_write);
    fs::rename(root_ / "other", output());
  });
  const Outcome outcome = RunHere(files);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "badc\n");
  EXPECT_EQ(ReadFile(output()), "badc");
  EXPECT_EQ(BitsOf(output()), 0600U);
  EXPECT_EQ(files.CallsOf("walk"), 2);
  EXPECT_EQ(Strays(), "");
}

// The working folder changed just before the walk, into one whose
// decrypted.txt is a named pipe: the run looks again, says it is no regular
// file, and never opens the pipe.
TEST_F(DecryptMeanwhileTest, AFolderChangedBeforeTheWalkToAPipeIsRefused) {
  const fs::path other = root_ / "other";
  fs::create_directory(other);
  ASSERT_EQ(mkfifo((other / "decrypted.txt").c_str(), 0666), 0);
  WritesWatched pipe(other / "decrypted.txt");
  WriteFile(output(), kOlder);
  WriteFile(input(), "ab cd");
  FaultyFileSystem files;
  files.BeforeCall("walk",
                   [&other](const std::string&) { fs::current_path(other); });
  const Outcome outcome = RunHere(files);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "decrypt: cannot open decrypted.txt: not a regular file\n");
  EXPECT_EQ(pipe.Count(), std::make_pair(0, 0));
  EXPECT_EQ(ReadFile(output()), kOlder);
  EXPECT_EQ(Strays(), "");
}

// Without /proc the older result is opened again by its entry in the held
// folder. What is swapped in at that entry just before (a named pipe, a
// device, a link, another regular file) is never opened to be written and
// cannot hang the run: the run looks again, and refuses what is no regular
// file, or takes the regular file the name now leads to as a fresh open
// would, with its own bits. The file opened first is never written.
TEST_F(DecryptMeanwhileTest, WithoutProcWhatIsSwappedInIsNeverWritten) {
  const fs::path moved = root_ / "moved";
  const fs::path elsewhere = root_ / "elsewhere";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> swap_in;  // at the result's name
    int status;
    std::string err;
    unsigned bits;  // of the file the name leads to afterwards, on success
  };
  std::vector<Case> cases = {
      {"a named pipe",
       [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }, 1,
       "decrypt: cannot open decrypted.txt: not a regular file\n", 0},
      {"a link to a regular file",
       [&elsewhere](const fs::path& p) {
         WriteFile(elsewhere, "elsewhere");
         fs::permissions(elsewhere, fs::perms::owner_read |
                                        fs::perms::owner_write |
                                        fs::perms::group_read);
         fs::create_symlink(elsewhere, p);
       },
       0, "", 0640},
      {"another regular file",
       [](const fs::path& p) {
         WriteFile(p, "swapped in");
         fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
       },
       0, "", 0600},
  };
  if (geteuid() == 0) {
    cases.push_back(
        {"a device",
         [](const fs::path& p) {
           // As /dev/null.
           ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         },
         1, "decrypt: cannot open decrypted.txt: not a regular file\n", 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    fs::remove(moved);
    fs::remove(elsewhere);
    WriteFile(output(), kOlder);
    WriteFile(input(), "ab cd");
    FaultyFileSystem files;
    files.FailCall("proc", 0, ENOENT);
    std::unique_ptr<WritesWatched> watched;
    files.BeforeCall("open", [&](const std::string&) {
      fs::rename(output(), moved);
      c.swap_in(output());
      // A regular file there is the result by now, held open to write as
      // any older result is; the rest must never be.
      const fs::file_status now = fs::symlink_status(output());
      if (!fs::is_symlink(now) && !fs::is_regular_file(now)) {
        watched = std::make_unique<WritesWatched>(output());
      }
    });
    const Outcome outcome = RunHere(files);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(ReadFile(moved), kOlder) << "the file opened first was written";
    if (watched) {
      EXPECT_EQ(watched->Count().first, 0) << "opened to be written";
    }
    if (c.status == 0) {
      EXPECT_EQ(ReadFile(output()), "badc");
      EXPECT_EQ(BitsOf(fs::canonical(output())), c.bits);
    }
    EXPECT_EQ(Strays(), "");
  }
}

// The new file's name given at the commit is refused (EACCES) where no
// older result was: the run fails and no decrypted.txt is left.
TEST_F(DecryptMeanwhileTest, AFirstResultThatCannotBeNamedLeavesNone) {
  WriteFile(input(), "ab");
  for (const char* call : {"link", "rename"}) {
    SCOPED_TRACE(call);
    FaultyFileSystem files;
    if (std::string(call) == "rename") files.FailCall("tmpfile", 0, EOPNOTSUPP);
    files.FailCall(call, 0, EACCES);
    const Outcome outcome = RunHere(files);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "decrypt: cannot replace decrypted.txt: Permission denied\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(output())));
    EXPECT_EQ(Strays(), "");
  }
}

// An access list that the system refuses to give as it is (EINVAL: it
// names a user or group that a user namespace does not map) is reported as
// such.
TEST_F(DecryptMeanwhileTest, AnAccessListThatCannotBeGivenSaysWhy) {
  WriteFile(output(), kOlder);
  if (!GiveAccessList(output())) {
    GTEST_SKIP() << "this file system keeps no access list";
  }
  WriteFile(input(), "ab");
  FaultyFileSystem files;
  files.FailCall("xattr", 0, EINVAL);
  const Outcome outcome = RunHere(files);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "decrypt: cannot keep the access list of decrypted.txt: it names "
            "a user or group that this system does not map\n");
  EXPECT_EQ(ReadFile(output()), kOlder);
  EXPECT_EQ(Strays(), "");
}

// Where /proc is missing (a chroot, a mount namespace without it), the
// kernel's settings for shared sticky folders cannot be read, and their
// rules hold at their strictest: root's run writes neither into a file that
// another user planted there nor through a link she left there, dangling.
TEST_F(DecryptMeanwhileTest, WithoutProcStickyFolderRulesHold) {
  if (const std::string why = WhyNoNamespace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  if (const std::string why = WhyNoRunWithoutProc(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const fs::path sticky = root_ / "sticky";
  const fs::path hidden = root_ / "root-only";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"her 0666 file",
       [&] {
         WriteFile(sticky / "decrypted.txt", "hers");
         ASSERT_EQ(chown((sticky / "decrypted.txt").c_str(), 65534, 65534), 0);
         ASSERT_EQ(chmod((sticky / "decrypted.txt").c_str(), 0666), 0);
       },
       [&] { EXPECT_EQ(ReadFile(sticky / "decrypted.txt"), "hers"); }},
      {"her link to a missing file in a folder of root's",
       [&] {
         fs::create_symlink(hidden / "evil", sticky / "decrypted.txt");
         ASSERT_EQ(lchown((sticky / "decrypted.txt").c_str(), 65534, 65534), 0);
       },
       [&] { EXPECT_FALSE(fs::exists(hidden / "evil")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sticky);
    fs::remove_all(hidden);
    fs::create_directory(sticky);
    fs::create_directory(hidden);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(chmod(hidden.c_str(), 0700), 0);
    c.plant();
    WriteFile(sticky / "decrypt.txt", "ab");
    FaultyFileSystem files;
    const Outcome outcome = RunPrepared(
        files, [&sticky] { return chdir(sticky.c_str()) == 0; }, {},
        Launch{.without_proc = true});
    ASSERT_NE(outcome.status, 125) << outcome.err;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "decrypt: cannot open decrypted.txt: Permission denied\n");
    c.check();
  }
}

// A decrypted.txt that a file is mounted over (as a container's volume of a
// single file) can never be renamed over: the result is written in place,
// into the mounted file, as the shell's > writes it.
TEST_F(DecryptMeanwhileTest, AFileMountedOverTheResultIsWrittenInPlace) {
  if (const std::string why = WhyNoNamespace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const fs::path volume = root_ / "volume";
  WriteFile(volume, kOlder);
  WriteFile(output(), "under the mount");
  WriteFile(input(), "ab cd");
  FaultyFileSystem files;
  const fs::path result = output();
  const Outcome outcome = RunPrepared(files, [&] {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(volume.c_str(), result.c_str(), nullptr, MS_BIND, nullptr) ==
               0;
  });
  ASSERT_NE(outcome.status, 125) << outcome.err;
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "badc\n");
  EXPECT_EQ(ReadFile(volume), "badc");
  EXPECT_EQ(ReadFile(output()), "under the mount");
  EXPECT_EQ(Strays(), "");
}

// The copy in place that follows a refused rename works in the run's own
// blocks, not on the stack: the program copies a result of several blocks
// into a file mounted over decrypted.txt with no more than 64 KiB of stack.
TEST_F(DecryptMeanwhileTest, TheCopyInPlaceFitsInASmallStack) {
  if (const std::string why = WhyNoNamespace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const fs::path volume = root_ / "volume";
  WriteFile(volume, kOlder);
  WriteFile(output(), "under the mount");
  const std::string text = Letters((std::size_t{3} << 18) + 7);
  WriteFile(input(), text);
  const fs::path result = output();
  Launch launch;
  launch.stdout_to = root_ / "shown";
  launch.in_process = [&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(volume.c_str(), result.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return 125;
    }
    // The program itself, started in the namespace with a small stack.
    const rlimit stack{64 << 10, 64 << 10};
    if (setrlimit(RLIMIT_STACK, &stack) != 0) return 125;
    execl(DECRYPT_BINARY, DECRYPT_BINARY, static_cast<char*>(nullptr));
    return 125;
  };
  const Outcome outcome = Run(launch);
  ASSERT_NE(outcome.status, 125) << outcome.err;
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(ReadFile(volume) == RestorePlain(text));
  EXPECT_EQ(Strays(), "");
}

// Two files on two file systems can have the same inode number; the run
// tells files apart by their device too. The result's path, a link, is
// moved from one such file to the other just before the walk to its
// folder: the run looks again, and the file it replaces keeps its own bits
// (a run that took one for the other would give the file it replaced the
// other's bits).
TEST_F(DecryptMeanwhileTest, FilesOfOneNumberOnTwoFileSystemsAreToldApart) {
  if (const std::string why = WhyNoNamespace(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const fs::path x = root_ / "x";
  const fs::path y = root_ / "y";
  fs::create_directory(x);
  fs::create_directory(y);
  WriteFile(input(), "ab cd");
  fs::create_symlink(x / "file", output());
  FaultyFileSystem files;
  files.BeforeCall("walk", [&](const std::string&) {
    fs::remove(output());
    fs::create_symlink(y / "file", output());
  });
  // What the child found: the two files' numbers, and y's file afterwards.
  const fs::path report = root_ / "report";
  const Outcome outcome = RunPrepared(
      files,
      [&] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("x", x.c_str(), "tmpfs", 0, nullptr) != 0 ||
            mount("y", y.c_str(), "tmpfs", 0, nullptr) != 0) {
          return false;
        }
        WriteFile(x / "file", "x's file");
        WriteFile(y / "file", "y's file");
        if (chmod((x / "file").c_str(), 0600) != 0 ||
            chmod((y / "file").c_str(), 04755) != 0) {
          return false;
        }
        struct stat one {};
        struct stat other {};
        if (stat((x / "file").c_str(), &one) != 0 ||
            stat((y / "file").c_str(), &other) != 0) {
          return false;
        }
        WriteFile(report, one.st_ino == other.st_ino ? "same " : "different ");
        return true;
      },
      [&] {
        struct stat now {};
        const bool seen = stat((y / "file").c_str(), &now) == 0;
        std::ofstream(report, std::ios::app)
            << (seen ? now.st_mode & 07777U : 0U) << ' ' << ReadFile(y / "file")
            << '/' << ReadFile(x / "file");
      });
  ASSERT_NE(outcome.status, 125) << outcome.err;
  const std::string found = ReadFile(report);
  if (found.rfind("same ", 0) != 0) {
    GTEST_SKIP() << "tmpfs gives the first files of two mounts different "
                    "numbers here";
  }
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "badc\n");
  // y's file, replaced: its own bits (octal 4755), the result; x's as it was.
  EXPECT_EQ(found, "same " + std::to_string(04755) + " badc/x's file");
}

// The result's path, a link, moved from one folder's set-ID file to
// another's just before the walk, and a signal that ends the run while the
// new file gets its name: the run looked again and took the second folder,
// and neither folder is left with a hidden file or a set-ID copy.
TEST_F(DecryptMeanwhileTest,
       ASignalAfterThePathMovedLeavesNoCopyInEitherFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files to others";
  const fs::path x = root_ / "x";
  const fs::path y = root_ / "y";
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "a named new file" : "an unnamed new file");
    for (const fs::path& folder : {x, y}) {
      fs::remove_all(folder);
      fs::create_directory(folder);
      WriteFile(folder / "file", "older");
      ASSERT_EQ(chown((folder / "file").c_str(), 65534, 65534), 0);
      ASSERT_EQ(chmod((folder / "file").c_str(), 04755), 0);
    }
    fs::remove(output());
    fs::create_symlink(x / "file", output());
    WriteFile(input(), "ab cd");
    FaultyFileSystem files;
    if (named) files.FailCall("tmpfile", 0, EOPNOTSUPP);
    files.BeforeCall("walk", [&](const std::string&) {
      fs::remove(output());
      fs::create_symlink(y / "file", output());
    });
    files.BeforeCall(named ? "create" : "link",
                     [](const std::string&) { std::raise(SIGTERM); });
    const Outcome outcome = RunForked(files);
    EXPECT_EQ(outcome.signal, SIGTERM) << outcome.err;
    EXPECT_EQ(ReadFile(x / "file"), "older");
    for (const fs::path& folder : {x, y}) {
      std::string left;
      for (const auto& entry : fs::directory_iterator(folder)) {
        left += entry.path().filename().string() + " ";
      }
      EXPECT_EQ(left, "file ") << folder;
      EXPECT_EQ(BitsOf(folder / "file"), 04755U) << folder;
    }
    // The unnamed file is put in place before the signal ends the run; the
    // named one is removed by it.
    EXPECT_EQ(ReadFile(y / "file"), named ? "older" : "badc");
  }
}

// Giving the new file the older one's owner (as root): a call that fails
// is reported and the older file stays; an owner the runner may not give
// (EPERM, or EINVAL for an id a user namespace does not map) leaves the
// runner's file without the set-user-ID and set-group-ID bits.
TEST_F(DecryptMeanwhileTest, OwnerFailures) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files to others";
  struct Case {
    const char* name;
    int error;
    int status;
    std::string err;
    std::string after;
    unsigned uid_after;
    unsigned mode_after;
  };
  const Case cases[] = {
      {"giving the owner fails", EIO, 1,
       "decrypt: cannot keep the owner of decrypted.txt: Input/output "
       "error\n",
       "older", 65534, 06755},
      {"the owner may not be given: no set-ID bits", EPERM, 0, "", "ba", 0,
       0755},
      {"an owner a user namespace does not map: no set-ID bits", EINVAL, 0, "",
       "ba", 0, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(input(), "ab");
    fs::remove(output());
    WriteFile(output(), "older");
    ASSERT_EQ(chown(output().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(output().c_str(), 06755), 0);
    FaultyFileSystem files;
    files.FailCall("chown", 0, c.error);
    const Outcome outcome = RunHere(files);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(ReadFile(output()), c.after);
    struct stat st {};
    ASSERT_EQ(stat(output().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid_after);
    EXPECT_EQ(st.st_mode & 07777U, c.mode_after);
    EXPECT_EQ(Strays(), "");
  }
}

#endif  // __linux__

}  // namespace
}  // namespace decrypt
