// Runs the decrypt program with one of its system calls made to fail, as a
// failing or full disk makes them fail, and pins what it does then: its exit
// status, what it says on standard output and standard error, and what
// decrypted.txt holds afterwards.
//
// The failures come from the fault-injection library (fault_injection.cc),
// preloaded into the program. Where preloading cannot work the tests skip,
// saying why: on systems other than Linux, and for a program linked
// statically, which has no dynamic loader to preload anything.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/block_size.h"
#include "app/testing/process_test_support.h"
#include "restore/pair_swapper.h"

#if defined(__linux__)
#include <fstream>
#endif

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// Why the fault-injection library cannot be preloaded into the program
// under test; nullopt when it can.
std::optional<std::string> WhyFaultsCannotBeInjected() {
#if defined(__linux__)
  if (sizeof(DECRYPT_FAULT_LIBRARY) == 1) {
    return "this build made no fault-injection library";
  }
  constexpr bool kProgramIsStatic = DECRYPT_STATIC != 0;  // as built
  if (kProgramIsStatic) {
    return "the program is linked statically: no dynamic loader preloads "
           "the fault-injection library into it";
  }
  return std::nullopt;
#else
  return "faults are injected by preloading a library, which only Linux's "
         "dynamic loader does here";
#endif
}

// What LD_PRELOAD must hold for the fault-injection library to come into the
// program: the library, after the runtime of GCC's AddressSanitizer where
// the program was built with it (the tests are built as the program is),
// since that runtime, a library of its own there, must come first.
std::string Preloaded() {
  const char* const library = DECRYPT_FAULT_LIBRARY;
#if defined(__linux__)
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::size_t path = line.find('/');
    if (path != std::string::npos &&
        line.find("/libasan.so", path) != std::string::npos) {
      return line.substr(path) + ":" + library;
    }
  }
#endif
  return library;
}

// A call that fails: the kind (as fault_injection.cc names them), the file it
// fails on, how many such calls on that file succeed first, and the errno;
// for the kind "short", the bytes each write writes at most instead.
struct Fault {
  const char* call;
  const char* file;
  int after;
  int error;
  int at_most = 0;  // "short" only: bytes a write writes at most
};

class DecryptFaultTest : public DecryptProcessTest {
 protected:
  void SetUp() override {
    DecryptProcessTest::SetUp();
    if (const auto why = WhyFaultsCannotBeInjected()) GTEST_SKIP() << *why;
  }

  // Runs the program with the library preloaded and told about fault, and
  // about second when given. Under an emulator Run() gives the variables to
  // the emulated program alone: the emulator itself must not preload a
  // library built for another processor.
  Outcome RunWithFault(const Fault& fault,
                       const std::optional<Fault>& second = {}) const {
    return Run(FaultLaunch(fault, second));
  }

  // The launch that RunWithFault runs.
  static Launch FaultLaunch(const Fault& fault,
                            const std::optional<Fault>& second = {}) {
    Launch launch;
    launch.env = {{"LD_PRELOAD", Preloaded()}};
    const auto tell = [&launch](const char* prefix, const Fault& f) {
      const std::string p = prefix;
      launch.env.insert(launch.env.end(),
                        {{p + "CALL", f.call},
                         {p + "FILE", f.file},
                         {p + "AFTER", std::to_string(f.after)},
                         {p + "ERRNO", std::to_string(f.error)}});
      if (f.at_most > 0) {
        launch.env.emplace_back(p + "AT_MOST", std::to_string(f.at_most));
      }
    };
    tell("DECRYPT_FAULT_", fault);
    if (second) tell("DECRYPT_FAULT2_", *second);
    return launch;
  }
};

TEST_F(DecryptFaultTest, EachFailureIsReportedAndLeavesTheOutputAsExpected) {
  const std::string older = "an older, longer result";
  // What cutting it to size would have removed, after the new result "ba".
  const std::string not_cut = std::string(older).replace(0, 2, "ba");
  // Two blocks and a bit; the first block restores whole.
  const std::string two_blocks = Letters(2 * kBlockSize + 1000);
  const std::string two_blocks_restored = RestorePlain(two_blocks);
  // A first block of an odd number of characters, whose last one waits for
  // its partner in the second block.
  const std::string odd_first =
      std::string(1, ' ').append(Letters(kBlockSize - 1)).append(Letters(999));
  // The new file cannot be made: the folder takes none, so the result is
  // written in place.
  const Fault no_new_file = {"create", "", 0, EACCES};
  struct Case {
    const char* name;
    Fault fault;
    std::optional<Fault> second{};  // a second failing call
    std::string input;
    std::optional<std::string> output_before{};  // none: no older result
    int status;
    std::string out{};
    std::string err{};
    std::string output_after;
  };
  const Case cases[] = {
      {.name = "the first read of the input",
       .fault = {"read", "decrypt.txt", 0, EIO},
       .input = "ab cd",
       .output_before = "keep me",
       .status = 1,
       .out = kCannotOpenInput,
       .output_after = "keep me"},
      {.name = "a read in the middle of the input",
       .fault = {"read", "decrypt.txt", 1, EIO},
       .input = odd_first,
       .output_before = older,
       .status = 1,
       .out = kCannotOpenInput,
       .output_after = older},
      {.name = "a read in the middle of the input, with no older result",
       .fault = {"read", "decrypt.txt", 1, EIO},
       .input = odd_first,
       .status = 1,
       .out = kCannotOpenInput,
       .output_after = ""},
      {.name = "creating the output",
       .fault = {"open", "decrypted.txt", 0, EACCES},
       .input = "ab",
       .status = 1,
       .err = "decrypt: cannot open decrypted.txt: Permission denied\n",
       .output_after = ""},
      {.name = "a second open of the result: the read-back makes none",
       .fault = {"open", "decrypted.txt", 1, EACCES},
       .input = "ab",
       .output_before = "keep me",
       .status = 0,
       .out = "ba\n",
       .output_after = "ba"},
      {.name = "the write of a small result",
       .fault = {"write", "decrypted.txt", 0, ENOSPC},
       .input = "ab cd",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot write decrypted.txt: No space left on device\n",
       .output_after = older},
      {.name = "the write of a second block",
       .fault = {"write", "decrypted.txt", 1, EIO},
       .input = two_blocks,
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot write decrypted.txt: Input/output error\n",
       .output_after = older},
      {.name = "a failed write ends the restoring: a later read is not reached",
       .fault = {"write", "decrypted.txt", 0, EFBIG},
       .second = Fault{"read", "decrypt.txt", 1, EIO},
       .input = two_blocks,
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot write decrypted.txt: File too large\n",
       .output_after = older},
      {.name = "short writes across two blocks: each write goes on where "
               "the last one stopped",
       .fault = {"short", "decrypted.txt", 0, 0, 1000},
       .input = two_blocks,
       .output_before = older,
       .status = 0,
       .out = RestorePlain(two_blocks) + "\n",
       .output_after = RestorePlain(two_blocks)},
      {.name = "short writes on the named new file",
       .fault = {"short", "decrypted.txt", 0, 0, 999},
       .second = Fault{"tmpfile", "", 0, EOPNOTSUPP},
       .input = two_blocks,
       .status = 0,
       .out = RestorePlain(two_blocks) + "\n",
       .output_after = RestorePlain(two_blocks)},
      {.name = "closing the whole new file (an error a network file system "
               "or a quota reports only then)",
       // The first close on decrypted.txt is that of the new file, before
       // the rename; the older result is held open until after it.
       .fault = {"close", "decrypted.txt", 0, EIO},
       .input = two_blocks,
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot write decrypted.txt: Input/output error\n",
       .output_after = older},
      {.name = "closing the whole named new file",
       .fault = {"close", "decrypted.txt", 0, ENOSPC},
       .second = Fault{"tmpfile", "", 0, EOPNOTSUPP},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot write decrypted.txt: No space left on device\n",
       .output_after = older},
      {.name = "giving the new file the older result's permission bits",
       .fault = {"chmod", "decrypted.txt", 0, EPERM},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot set the permission bits of decrypted.txt: "
              "Operation not permitted\n",
       .output_after = older},
      {.name = "giving the named new file the older result's permission bits",
       .fault = {"chmod", "decrypted.txt", 0, EIO},
       .second = Fault{"tmpfile", "", 0, EOPNOTSUPP},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot set the permission bits of decrypted.txt: "
              "Input/output error\n",
       .output_after = older},
      {.name = "making the new file on a full disk",
       .fault = {"create", "", 0, ENOSPC},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot write decrypted.txt: No space left on device\n",
       .output_after = older},
      {.name = "no unnamed files: a named one takes the result's place",
       .fault = {"tmpfile", "", 0, EOPNOTSUPP},
       .input = "ab cd",
       .output_before = older,
       .status = 0,
       .out = "badc\n",
       .output_after = "badc"},
      {.name = "a folder that takes no new file: written in place",
       .fault = no_new_file,
       .input = "ab cd",
       .output_before = older,
       .status = 0,
       .out = "badc\n",
       .output_after = "badc"},
      {.name = "cutting the output to size, in place",
       .fault = no_new_file,
       .second = Fault{"truncate", "decrypted.txt", 0, EIO},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot truncate decrypted.txt: Input/output error\n",
       .output_after = not_cut},
      {.name = "giving the unnamed new file its name",
       .fault = {"link", "decrypted.txt", 0, EIO},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot replace decrypted.txt: Input/output error\n",
       .output_after = older},
      {.name = "renaming the new file over the result",
       .fault = {"rename", "decrypted.txt", 0, EIO},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot replace decrypted.txt: Input/output error\n",
       .output_after = older},
      {.name = "renaming the named new file over the result",
       .fault = {"rename", "decrypted.txt", 0, EIO},
       .second = Fault{"tmpfile", "", 0, EOPNOTSUPP},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot replace decrypted.txt: Input/output error\n",
       .output_after = older},
      {.name = "a seek on the output: the read-back makes none",
       .fault = {"seek", "decrypted.txt", 0, EIO},
       .input = "ab cd",
       .output_before = older,
       .status = 0,
       .out = "badc\n",
       .output_after = "badc"},
      {.name = "setting the new file's permission bits",
       .fault = {"chmod", "decrypted.txt", 0, EIO},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot set the permission bits of decrypted.txt: "
              "Input/output error\n",
       .output_after = older},
      {.name = "a folder that refuses the rename: written in place",
       .fault = {"rename", "decrypted.txt", 0, EPERM},
       .input = "ab cd",
       .output_before = older,
       .status = 0,
       .out = "badc\n",
       .output_after = "badc"},
      {.name = "a refused rename of the named new file: written in place",
       .fault = {"rename", "decrypted.txt", 0, EACCES},
       .second = Fault{"tmpfile", "", 0, EOPNOTSUPP},
       .input = "ab cd",
       .output_before = older,
       .status = 0,
       .out = "badc\n",
       .output_after = "badc"},
      {.name = "cutting the output to size after a refused rename",
       .fault = {"rename", "decrypted.txt", 0, EPERM},
       .second = Fault{"truncate", "decrypted.txt", 0, EIO},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot truncate decrypted.txt: Input/output error\n",
       .output_after = not_cut},
      {.name = "reading the output back",
       .fault = {"read", "decrypted.txt", 0, EIO},
       .input = "ab cd",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot read back decrypted.txt: Input/output error\n",
       .output_after = "badc"},
      {.name = "reading the output back, after its first block is shown",
       .fault = {"read", "decrypted.txt", 1, EIO},
       .input = two_blocks,
       .output_before = older,
       .status = 1,
       .out = two_blocks_restored.substr(0, kBlockSize),
       .err = "decrypt: cannot read back decrypted.txt: Input/output error\n",
       .output_after = two_blocks_restored},
      {.name = "a read-only file system takes no new file: written in place",
       .fault = {"create", "", 0, EROFS},
       .input = "ab cd",
       .output_before = older,
       .status = 0,
       .out = "badc\n",
       .output_after = "badc"},
      {.name = "no /proc (a chroot without it): the result is opened again "
               "by its entry in its folder, the new file named",
       .fault = {"proc", "", 0, ENOENT},
       .input = "ab cd",
       .output_before = older,
       .status = 0,
       .out = "badc\n",
       .output_after = "badc"},
      {.name = "no /proc, and no older result",
       .fault = {"proc", "", 0, ENOENT},
       .input = "ab cd",
       .status = 0,
       .out = "badc\n",
       .output_after = "badc"},
      {.name = "taking from the new file an access list its folder gave it",
       .fault = {"xattr", "decrypted.txt", 0, EIO},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot keep the access list of decrypted.txt: "
              "Input/output error\n",
       .output_after = older},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(output());
    if (c.output_before) WriteFile(output(), *c.output_before);
    WriteFile(input(), c.input);
    const Outcome outcome = RunWithFault(c.fault, c.second);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_TRUE(outcome.out == c.out)
        << "shown " << outcome.out.size() << " bytes, expected " << c.out.size()
        << ": " << outcome.out.substr(0, 80);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_TRUE(ReadFile(output()) == c.output_after)
        << "decrypted.txt holds " << ReadFile(output()).size()
        << " bytes, expected " << c.output_after.size();
    EXPECT_EQ(Strays(), "");
  }
}

// Giving the new file the older one's owner and access list: a call that
// fails is reported and the older file stays; an owner the runner may not
// give (EPERM, here for root too) leaves the runner's file without the
// set-user-ID and set-group-ID bits.
TEST_F(DecryptFaultTest, OwnerAndAccessListFailures) {
#ifndef _WIN32  // the fixture skips elsewhere
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files to others";
  const bool lists =
      std::system("command -v setfacl >/dev/null") == 0;  // Debian's acl
  struct Case {
    const char* name;
    Fault fault;
    std::optional<Fault> second{};
    bool access_list = false;  // the older file has one
    int status;
    std::string err{};
    std::string output_after;
    unsigned uid_after;
    unsigned mode_after;
  };
  const Case cases[] = {
      {.name = "giving the owner fails",
       .fault = {"chown", "decrypted.txt", 0, EIO},
       .status = 1,
       .err = "decrypt: cannot keep the owner of decrypted.txt: "
              "Input/output error\n",
       .output_after = "older",
       .uid_after = 65534,
       .mode_after = 06755},
      {.name = "the owner may not be given: no set-ID bits",
       .fault = {"chown", "decrypted.txt", 0, EPERM},
       .status = 0,
       .output_after = "ba",
       .uid_after = 0,
       .mode_after = 0755},
      {.name = "giving the access list fails",
       .fault = {"xattr", "decrypted.txt", 0, EIO},
       .access_list = true,
       .status = 1,
       .err = "decrypt: cannot keep the access list of decrypted.txt: "
              "Input/output error\n",
       .output_after = "older",
       .uid_after = 65534,
       .mode_after = 06755},
      {.name = "an owner a user namespace does not map: no set-ID bits",
       .fault = {"chown", "decrypted.txt", 0, EINVAL},
       .status = 0,
       .output_after = "ba",
       .uid_after = 0,
       .mode_after = 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(input(), "ab");
    fs::remove(output());
    WriteFile(output(), "older");
    ASSERT_EQ(chown(output().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(output().c_str(), 06755), 0);
    if (c.access_list) {
      if (!lists) continue;  // no setfacl here
      const std::string set = "setfacl -m u:1:r '" + output().string() + "'";
      if (std::system(set.c_str()) != 0) continue;  // no lists here
    }
    const Outcome outcome = RunWithFault(c.fault, c.second);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(ReadFile(output()), c.output_after);
    struct stat st {};
    ASSERT_EQ(stat(output().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid_after);
    EXPECT_EQ(st.st_mode & 07777U, c.mode_after);
    EXPECT_EQ(Strays(), "");
  }
#endif
}

// Where the new file has a name (no unnamed files here), a run stopped by a
// signal in the middle removes it and leaves the older result as it was.
TEST_F(DecryptFaultTest, AnInterruptedRunRemovesItsNamedNewFile) {
#ifndef _WIN32                            // the fixture skips elsewhere
  const std::string older(3 << 20, 'o');  // longer than what is written
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    fs::remove(input());
    WriteFile(output(), older);
    const EndlessInput endless(input(), std::size_t{1} << 20);
    Launch launch = FaultLaunch({"tmpfile", "", 0, EOPNOTSUPP});
    launch.signal = signal_number;
    launch.signal_when = [&] { return endless.Drained(); };
    const Outcome outcome = Run(launch);
    EXPECT_EQ(outcome.signal, signal_number);
    EXPECT_TRUE(ReadFile(output()) == older);
    EXPECT_EQ(Strays(), "");
  }
#endif
}

// Where the file system has no unnamed files, the named new file (made 0600)
// still ends with the older result's permission bits, set-group-ID and
// sticky bits included.
TEST_F(DecryptFaultTest, PermissionBitsAreKeptWithANamedNewFile) {
#ifndef _WIN32  // the fixture skips elsewhere
  for (const mode_t mode : {0640, 0664, 0604, 0777, 02664, 01644}) {
    SCOPED_TRACE(mode);
    WriteFile(output(), "an older result");
    ASSERT_EQ(chmod(output().c_str(), mode), 0);
    WriteFile(input(), "ab");
    EXPECT_EQ(RunWithFault({"tmpfile", "", 0, EOPNOTSUPP}).status, 0);
    EXPECT_EQ(ReadFile(output()), "ba");
    struct stat st {};
    ASSERT_EQ(stat(output().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
#endif
}

// Whether name is that of a new file for decrypted.txt: hidden,
// ".decrypted.txt.<digits>".
bool IsHiddenNewFileName(const std::string& name) {
  const std::string prefix = ".decrypted.txt.";
  return name.size() > prefix.size() &&
         name.compare(0, prefix.size(), prefix) == 0 &&
         name.find_first_not_of("0123456789", prefix.size()) ==
             std::string::npos;
}

// A file that another program made under the name the new file would have
// had is left alone: the new file takes another name.
TEST_F(DecryptFaultTest, AFileOfTheNewFilesNameIsNeverOverwritten) {
  WriteFile(output(), "an older result");
  WriteFile(input(), "ab cd");
  const Outcome outcome = RunWithFault({"tmpfile", "", 0, EOPNOTSUPP},
                                       Fault{"occupy", "decrypted.txt", 0, 0});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(ReadFile(output()), "badc");
  const std::string strays = Strays();
  ASSERT_FALSE(strays.empty()) << "the other program's file is gone";
  const std::string name = strays.substr(0, strays.size() - 1);
  EXPECT_TRUE(IsHiddenNewFileName(name)) << name;
  EXPECT_EQ(ReadFile(dir_ / name), "not the program's");
}

// The named new file is hidden, ".decrypted.txt.<digits>": what a run killed
// in the middle (SIGKILL, which it cannot catch) leaves behind.
TEST_F(DecryptFaultTest, TheNamedNewFileIsHidden) {
#ifndef _WIN32  // the fixture skips elsewhere
  WriteFile(output(), "an older result");
  const EndlessInput endless(input(), std::size_t{1} << 20);
  Launch launch = FaultLaunch({"tmpfile", "", 0, EOPNOTSUPP});
  launch.signal = SIGKILL;
  launch.signal_when = [&] { return endless.Drained(); };
  const Outcome outcome = Run(launch);
  EXPECT_EQ(outcome.signal, SIGKILL);
  EXPECT_EQ(ReadFile(output()), "an older result");
  const std::string strays = Strays();
  EXPECT_TRUE(IsHiddenNewFileName(strays.substr(0, strays.size() - 1)))
      << "left behind: " << strays;
#endif
}

// The ending signals wait while the named new file is made and noted, and
// while the unnamed one is linked to a name and renamed, so that no name is
// left behind: a signal arriving then ends the run once the name is gone
// again or in place. A signal the run was started to ignore (as under
// nohup) stays ignored.
TEST_F(DecryptFaultTest, ASignalWhileTheNewFileGetsItsNameLeavesNoName) {
#ifndef _WIN32  // the fixture skips elsewhere
  const Fault named = {"tmpfile", "", 0, EOPNOTSUPP};
  struct Case {
    const char* name;
    Fault signal;                 // the "signal" fault: when, and which
    std::optional<Fault> second;  // another fault
    std::vector<int> ignored;     // signals the run starts ignoring
    int status;
    int ended_by;  // the signal that ends the run, or 0
    std::string output_after;
  };
  const Case cases[] = {
      {"a signal as the named new file is made",
       {"signal", "decrypted.txt", 0, SIGTERM},
       named,
       {},
       -1,
       SIGTERM,
       "an older result"},
      {"an ignored signal as the named new file is made",
       {"signal", "decrypted.txt", 0, SIGHUP},
       named,
       {SIGHUP},
       0,
       0,
       "ba"},
      {"a signal as the unnamed new file is linked to a name",
       {"signal", "decrypted.txt", 0, SIGINT},
       std::nullopt,
       {},
       -1,
       SIGINT,
       "ba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& left : fs::directory_iterator(dir_)) {
      fs::remove(left.path());  // a name the case before left behind
    }
    WriteFile(output(), "an older result");
    WriteFile(input(), "ab");
    Launch launch = FaultLaunch(c.signal, c.second);
    launch.ignored_signals = c.ignored;
    const Outcome outcome = Run(launch);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.signal, c.ended_by);
    EXPECT_EQ(ReadFile(output()), c.output_after);
    EXPECT_EQ(Strays(), "");
  }
#endif
}

}  // namespace
}  // namespace decrypt
