// Runs the test build of the program, decrypt_with_faults, with one or two
// of its file calls made to fail (testing/faulty_file_system.h), as a
// failing or full disk makes them fail, and pins what it does then: its exit
// status, what it says on standard output and standard error, what
// decrypted.txt holds afterwards, and that no new file is left behind.
//
// The faults come through the program's own file calls, so they run on
// every build that has tests: debug, under the sanitizers, linked
// statically as the archives ship it, under qemu on each processor and
// under wine. A row says where it has meaning (Linux's unnamed new files and
// /proc, POSIX owners, bits and signals, Windows' own codes and messages)
// and is passed over elsewhere, saying why.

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
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/block_size.h"
#include "app/testing/process_test_support.h"
#include "restore/pair_swapper.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif
#if defined(__linux__)
constexpr bool kOnLinux = true;
#else
constexpr bool kOnLinux = false;
#endif

// The system's own code for a failure: the POSIX errno, or Windows' own
// (GetLastError) where Windows' call reports one.
constexpr int Code(int posix, int windows) {
  return kOnWindows ? windows : posix;
}

// Windows' own error codes, for the calls that report them so.
constexpr int kWindowsAccessDenied = 5;  // ERROR_ACCESS_DENIED
constexpr int kWindowsWriteFault = 29;   // ERROR_WRITE_FAULT
constexpr int kWindowsDiskFull = 112;    // ERROR_DISK_FULL

// Where a row has meaning, and why it has none elsewhere.
struct Where {
  bool here = true;       // whether it has meaning on this system
  const char* why_not{};  // said where it has none
};
constexpr Where kEverywhere{};
// Only on Linux, for the reason given.
constexpr Where OnLinux(const char* why_not) { return {kOnLinux, why_not}; }
// Only on POSIX systems, for the reason given.
constexpr Where OnPosix(const char* why_not) { return {!kOnWindows, why_not}; }
// Only on Windows, for the reason given.
constexpr Where OnWindows(const char* why_not) { return {kOnWindows, why_not}; }

// Why the rows for Linux's unnamed new files mean nothing elsewhere.
constexpr const char* kUnnamedOnLinuxOnly =
    "only Linux makes the new file unnamed (O_TMPFILE) and gives it a name "
    "through /proc; elsewhere it is always named";

// Says that a row of the table is passed over here, and why.
void PassOver(const char* row, const Where& where) {
  std::cout << "[ PASSED OVER ] " << row << ": " << where.why_not << '\n';
}

// A call that fails: the kind (a FileCall's name, or one of the behaviours
// of faulty_file_system.h), the file it fails on ("" for any), how many
// such calls on that file succeed first, and the system's code; for the
// kind "short", the bytes each write writes at most instead.
struct Fault {
  const char* call;
  const char* file;
  int after;
  int error;
  int at_most = 0;  // "short" only: bytes a write writes at most
};

// The unnamed new file refused, as on a file system that has none: the new
// file is named then.
constexpr Fault kNoUnnamedFile = {"tmpfile", "", 0, EOPNOTSUPP};

class DecryptFaultTest : public DecryptProcessTest {
 protected:
  // Runs decrypt_with_faults told about fault, and about second when given.
  Outcome RunWithFault(const Fault& fault,
                       const std::optional<Fault>& second = {}) const {
    return Run(FaultLaunch(fault, second));
  }

  // The launch that RunWithFault runs.
  static Launch FaultLaunch(const Fault& fault,
                            const std::optional<Fault>& second = {}) {
    Launch launch;
    launch.program = DECRYPT_FAULT_BINARY;
    Tell(launch, "DECRYPT_FAULT_", fault);
    if (second) Tell(launch, "DECRYPT_FAULT2_", *second);
    return launch;
  }

  // Adds the variables that tell the program about fault f to launch.
  static void Tell(Launch& launch, const std::string& prefix, const Fault& f) {
    launch.env.insert(launch.env.end(),
                      {{prefix + "CALL", f.call},
                       {prefix + "FILE", f.file},
                       {prefix + "AFTER", std::to_string(f.after)},
                       {prefix + "ERRNO", std::to_string(f.error)}});
    if (f.at_most > 0) {
      launch.env.emplace_back(prefix + "AT_MOST", std::to_string(f.at_most));
    }
  }
};

TEST_F(DecryptFaultTest, EachFailureIsReportedAndLeavesTheOutputAsExpected) {
  const std::string end = kLineEnd;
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
  const Fault no_new_file = {"create", "", 0,
                             Code(EACCES, kWindowsAccessDenied)};
  struct Case {
    const char* name;
    Where where = kEverywhere;
    Fault fault;
    std::optional<Fault> second{};  // a second failing call
    std::string input;
    std::optional<std::string> output_before{};  // none: no older result
    int status;
    std::string out{};
    std::string err{};
    // Whether err is what the message starts with, up to the system's own
    // words, which are Windows' or wine's.
    bool err_starts = false;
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
       .err = "decrypt: cannot open decrypted.txt: Permission denied" + end,
       .output_after = ""},
      {.name = "a second open of the result: the read-back makes none",
       .where = OnPosix("Windows opens the result and the new file again, "
                        "by their handles, to check, rename and read them"),
       .fault = {"open", "decrypted.txt", 1, EACCES},
       .input = "ab",
       .output_before = "keep me",
       .status = 0,
       .out = "ba" + end,
       .output_after = "ba"},
      {.name = "the write of a small result",
       .fault = {"write", "decrypted.txt", 0, ENOSPC},
       .input = "ab cd",
       .output_before = older,
       .status = 1,
       .err =
           "decrypt: cannot write decrypted.txt: No space left on device" + end,
       .output_after = older},
      {.name = "the write of a second block",
       .fault = {"write", "decrypted.txt", 1, EIO},
       .input = two_blocks,
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot write decrypted.txt: Input/output error" + end,
       .output_after = older},
      {.name = "a failed write ends the restoring: a later read is not reached",
       .fault = {"write", "decrypted.txt", 0, EFBIG},
       .second = Fault{"read", "decrypt.txt", 1, EIO},
       .input = two_blocks,
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot write decrypted.txt: File too large" + end,
       .output_after = older},
      {.name = "short writes across two blocks: each write goes on where "
               "the last one stopped",
       .fault = {"short", "decrypted.txt", 0, 0, 1000},
       .input = two_blocks,
       .output_before = older,
       .status = 0,
       .out = two_blocks_restored + end,
       .output_after = two_blocks_restored},
      {.name = "short writes on the named new file",
       .where = OnLinux(kUnnamedOnLinuxOnly),
       .fault = {"short", "decrypted.txt", 0, 0, 999},
       .second = kNoUnnamedFile,
       .input = two_blocks,
       .status = 0,
       .out = two_blocks_restored + end,
       .output_after = two_blocks_restored},
      {.name = "closing the whole new file (an error a network file system "
               "or a quota reports only then)",
       // The first close on decrypted.txt is that of the new file, before
       // the rename; the older result is held open until after it.
       .fault = {"close", "decrypted.txt", 0, EIO},
       .input = two_blocks,
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot write decrypted.txt: Input/output error" + end,
       .output_after = older},
      {.name = "closing the whole named new file",
       .where = OnLinux(kUnnamedOnLinuxOnly),
       .fault = {"close", "decrypted.txt", 0, ENOSPC},
       .second = kNoUnnamedFile,
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err =
           "decrypt: cannot write decrypted.txt: No space left on device" + end,
       .output_after = older},
      {.name = "giving the new file the older result's permission bits "
               "(Windows: its attributes)",
       .fault = {"chmod", "decrypted.txt", 0,
                 Code(EPERM, kWindowsAccessDenied)},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = kOnWindows
                  ? "decrypt: cannot keep the attributes of decrypted.txt: "
                  : "decrypt: cannot set the permission bits of decrypted.txt: "
                    "Operation not permitted" +
                        end,
       .err_starts = kOnWindows,
       .output_after = older},
      {.name = "giving the named new file the older result's permission bits",
       .where = OnLinux(kUnnamedOnLinuxOnly),
       .fault = {"chmod", "decrypted.txt", 0, EIO},
       .second = kNoUnnamedFile,
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot set the permission bits of decrypted.txt: "
              "Input/output error" +
              end,
       .output_after = older},
      {.name = "making the new file on a full disk",
       .fault = {"create", "", 0, Code(ENOSPC, kWindowsDiskFull)},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err =
           "decrypt: cannot write decrypted.txt: No space left on device" + end,
       .output_after = older},
      {.name = "no unnamed files: a named one takes the result's place",
       .where = OnLinux(kUnnamedOnLinuxOnly),
       .fault = kNoUnnamedFile,
       .input = "ab cd",
       .output_before = older,
       .status = 0,
       .out = "badc" + end,
       .output_after = "badc"},
      {.name = "a folder that takes no new file: written in place",
       .fault = no_new_file,
       .input = "ab cd",
       .output_before = older,
       .status = 0,
       .out = "badc" + end,
       .output_after = "badc"},
      {.name = "cutting the output to size, in place",
       .fault = no_new_file,
       .second = Fault{"truncate", "decrypted.txt", 0, EIO},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err =
           "decrypt: cannot truncate decrypted.txt: Input/output error" + end,
       .output_after = not_cut},
      {.name = "giving the unnamed new file its name",
       .where = OnLinux(kUnnamedOnLinuxOnly),
       .fault = {"link", "decrypted.txt", 0, EIO},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot replace decrypted.txt: Input/output error" + end,
       .output_after = older},
      {.name = "renaming the new file over the result",
       .fault = {"rename", "decrypted.txt", 0, Code(EIO, kWindowsWriteFault)},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err =
           kOnWindows
               ? "decrypt: cannot replace decrypted.txt: "
               : "decrypt: cannot replace decrypted.txt: Input/output error" +
                     end,
       .err_starts = kOnWindows,
       .output_after = older},
      {.name = "renaming the named new file over the result",
       .where = OnLinux(kUnnamedOnLinuxOnly),
       .fault = {"rename", "decrypted.txt", 0, EIO},
       .second = kNoUnnamedFile,
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot replace decrypted.txt: Input/output error" + end,
       .output_after = older},
      {.name = "a seek on the output: the read-back makes none on POSIX "
               "(Windows places the file's offset before each read)",
       .fault = {"seek", "decrypted.txt", 0, EIO},
       .input = "ab cd",
       .output_before = older,
       .status = kOnWindows ? 1 : 0,
       .out = kOnWindows ? "" : "badc" + end,
       .err =
           kOnWindows
               ? "decrypt: cannot read back decrypted.txt: Input/output error" +
                     end
               : "",
       .output_after = "badc"},
      {.name = "setting the new file's permission bits",
       .where = OnPosix("permission bits are POSIX's"),
       .fault = {"chmod", "decrypted.txt", 0, EIO},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot set the permission bits of decrypted.txt: "
              "Input/output error" +
              end,
       .output_after = older},
      {.name = "a folder that refuses the rename: written in place",
       .where = OnPosix("only a POSIX folder refuses a rename over a file "
                        "(sticky, another user's); Windows reports it"),
       .fault = {"rename", "decrypted.txt", 0, EPERM},
       .input = "ab cd",
       .output_before = older,
       .status = 0,
       .out = "badc" + end,
       .output_after = "badc"},
      {.name = "a refused rename of the named new file: written in place",
       .where = OnLinux(kUnnamedOnLinuxOnly),
       .fault = {"rename", "decrypted.txt", 0, EACCES},
       .second = kNoUnnamedFile,
       .input = "ab cd",
       .output_before = older,
       .status = 0,
       .out = "badc" + end,
       .output_after = "badc"},
      {.name = "cutting the output to size after a refused rename",
       .where = OnPosix("only a POSIX folder refuses a rename over a file "
                        "(sticky, another user's); Windows reports it"),
       .fault = {"rename", "decrypted.txt", 0, EPERM},
       .second = Fault{"truncate", "decrypted.txt", 0, EIO},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err =
           "decrypt: cannot truncate decrypted.txt: Input/output error" + end,
       .output_after = not_cut},
      {.name = "reading the output back",
       .fault = {"read", "decrypted.txt", 0, EIO},
       .input = "ab cd",
       .output_before = older,
       .status = 1,
       .err =
           "decrypt: cannot read back decrypted.txt: Input/output error" + end,
       .output_after = "badc"},
      {.name = "reading the output back, after its first block is shown",
       .fault = {"read", "decrypted.txt", 1, EIO},
       .input = two_blocks,
       .output_before = older,
       .status = 1,
       .out = two_blocks_restored.substr(0, kBlockSize),
       .err =
           "decrypt: cannot read back decrypted.txt: Input/output error" + end,
       .output_after = two_blocks_restored},
      {.name = "a read-only file system takes no new file: written in place",
       .where = OnPosix("EROFS is POSIX's"),
       .fault = {"create", "", 0, EROFS},
       .input = "ab cd",
       .output_before = older,
       .status = 0,
       .out = "badc" + end,
       .output_after = "badc"},
      {.name = "no /proc (a chroot without it): the result is opened again "
               "by its entry in its folder, the new file named",
       .where = OnLinux("only Linux has /proc/self/fd"),
       .fault = {"proc", "", 0, ENOENT},
       .input = "ab cd",
       .output_before = older,
       .status = 0,
       .out = "badc" + end,
       .output_after = "badc"},
      {.name = "no /proc, and no older result",
       .where = OnLinux("only Linux has /proc/self/fd"),
       .fault = {"proc", "", 0, ENOENT},
       .input = "ab cd",
       .status = 0,
       .out = "badc" + end,
       .output_after = "badc"},
      {.name = "giving the new file the older result's access list",
       .where = OnWindows(
           "a POSIX access list is given in OwnerAndAccessListFailures, "
           "and taken in the next row"),
       .fault = {"xattr", "decrypted.txt", 0, kWindowsAccessDenied},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot keep the access list of decrypted.txt: ",
       .err_starts = true,
       .output_after = older},
      {.name = "taking from the new file an access list its folder gave it",
       .where = OnLinux("POSIX access lists are Linux's here"),
       .fault = {"xattr", "decrypted.txt", 0, EIO},
       .input = "ab",
       .output_before = older,
       .status = 1,
       .err = "decrypt: cannot keep the access list of decrypted.txt: "
              "Input/output error" +
              end,
       .output_after = older},
  };
  for (const Case& c : cases) {
    if (!c.where.here) {
      PassOver(c.name, c.where);
      continue;
    }
    SCOPED_TRACE(c.name);
    fs::remove(output());
    if (c.output_before) WriteFile(output(), *c.output_before);
    WriteFile(input(), c.input);
    const Outcome outcome = RunWithFault(c.fault, c.second);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_TRUE(outcome.out == c.out)
        << "shown " << outcome.out.size() << " bytes, expected " << c.out.size()
        << ": " << outcome.out.substr(0, 80);
    if (c.err_starts) {
      EXPECT_EQ(outcome.err.rfind(c.err, 0), 0U) << outcome.err;
    } else {
      EXPECT_EQ(outcome.err, c.err);
    }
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
#ifdef _WIN32
  GTEST_SKIP() << "owners and set-ID bits are POSIX's";
#else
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
#ifdef _WIN32
  GTEST_SKIP() << "Windows has neither these signals nor named pipes, which "
                  "keep the run going until the signal";
#else
  const std::string older(3 << 20, 'o');  // longer than what is written
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    fs::remove(input());
    WriteFile(output(), older);
    const EndlessInput endless(input(), std::size_t{1} << 20);
    Launch launch = FaultLaunch(kNoUnnamedFile);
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
#ifdef _WIN32
  GTEST_SKIP() << "permission bits are POSIX's";
#else
  for (const mode_t mode : {0640, 0664, 0604, 0777, 02664, 01644}) {
    SCOPED_TRACE(mode);
    WriteFile(output(), "an older result");
    ASSERT_EQ(chmod(output().c_str(), mode), 0);
    WriteFile(input(), "ab");
    EXPECT_EQ(RunWithFault(kNoUnnamedFile).status, 0);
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
// had is left alone: the new file takes another name. (On Linux the new
// file is named only where it cannot be unnamed.)
TEST_F(DecryptFaultTest, AFileOfTheNewFilesNameIsNeverOverwritten) {
  WriteFile(output(), "an older result");
  WriteFile(input(), "ab cd");
  const Fault occupy = {"occupy", "decrypted.txt", 0, 0};
  const Outcome outcome =
      kOnLinux ? RunWithFault(kNoUnnamedFile, occupy) : RunWithFault(occupy);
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
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes to keep the run going until "
                  "it is killed";
#else
  WriteFile(output(), "an older result");
  const EndlessInput endless(input(), std::size_t{1} << 20);
  Launch launch = FaultLaunch(kNoUnnamedFile);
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
#ifdef _WIN32
  GTEST_SKIP() << "Windows ends no program by a signal";
#else
  struct Case {
    const char* name;
    Where where;
    Fault signal;                 // the "signal" fault: when, and which
    std::optional<Fault> second;  // another fault
    std::vector<int> ignored;     // signals the run starts ignoring
    int status;
    int ended_by;  // the signal that ends the run, or 0
    std::string output_after;
  };
  const Case cases[] = {
      {"a signal as the named new file is made",
       kEverywhere,
       {"signal", "decrypted.txt", 0, SIGTERM},
       kNoUnnamedFile,
       {},
       -1,
       SIGTERM,
       "an older result"},
      {"an ignored signal as the named new file is made",
       kEverywhere,
       {"signal", "decrypted.txt", 0, SIGHUP},
       kNoUnnamedFile,
       {SIGHUP},
       0,
       0,
       "ba"},
      {"a signal as the unnamed new file is linked to a name",
       OnLinux(kUnnamedOnLinuxOnly),
       {"signal", "decrypted.txt", 0, SIGINT},
       std::nullopt,
       {},
       -1,
       SIGINT,
       "ba"},
  };
  for (const Case& c : cases) {
    if (!c.where.here) {
      PassOver(c.name, c.where);
      continue;
    }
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

// decrypted.txt removed by another program after the run made sure of it
// and before the new file takes its place: the new file is put there all
// the same, rather than the run failing as if nothing could be replaced.
TEST_F(DecryptFaultTest, AResultGoneBeforeTheReplaceIsPutInPlace) {
  WriteFile(output(), "an older result");
  WriteFile(input(), "ab cd");
  const Outcome outcome = RunWithFault({"vanish", "decrypted.txt", 0, 0});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, std::string("badc") + kLineEnd);
  EXPECT_EQ(ReadFile(output()), "badc");
  EXPECT_EQ(Strays(), "");
}

// Once the result is opened, no step looks its path up again: with the
// working folder changed under the run at a later step (as a folder on the
// path swapped by another user would change where that path leads), the
// result is still put in place in the folder the run opened it in, or
// written in place there where that folder takes no new file, and the file
// the path now leads to is left as it was. (A folder on the path renamed
// between two steps cannot be shown under wine: Windows and wine let no one
// rename the working folder of a running program, and wine's calls relative
// to a folder handle go by the name the folder had when it was opened.)
TEST_F(DecryptFaultTest, AStepAfterTheOpenDoesNotFollowThePathAgain) {
  const fs::path decoy = root_ / "decoy";
  fs::create_directory(decoy);
  const Fault no_new_file = {"create", "", 0,
                             Code(EACCES, kWindowsAccessDenied)};
  struct Case {
    const char* step;  // the kind of call before which the folder changes
    std::optional<Fault> fault;
  };
  const Case cases[] = {
      {"create", {}},
      {"write", {}},
      {"rename", {}},
      // The folder takes no new file: written in place.
      {"create", no_new_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.fault ? ", in place" : ""));
    WriteFile(output(), "an older, longer result");
    WriteFile(input(), "ab cd");
    WriteFile(decoy / "decrypted.txt", "another user's file");
    Launch launch = c.fault ? FaultLaunch(*c.fault) : Launch();
    launch.program = DECRYPT_FAULT_BINARY;
    launch.env.insert(launch.env.end(), {{"DECRYPT_CHDIR_AT", c.step},
                                         {"DECRYPT_CHDIR_TO", decoy.string()}});
    const Outcome outcome = Run(launch);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, std::string("badc") + kLineEnd);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadFile(output()), "badc");
    EXPECT_EQ(Strays(), "");
    EXPECT_EQ(ReadFile(decoy / "decrypted.txt"), "another user's file");
    std::string in_decoy;
    for (const auto& entry : fs::directory_iterator(decoy)) {
      in_decoy += entry.path().filename().string() + " ";
    }
    EXPECT_EQ(in_decoy, "decrypted.txt ");
  }
}

// The test build changes nothing while no fault is asked for, and a folder
// that takes no new file has the result written in place, whole.
TEST_F(DecryptFaultTest, WithoutAFaultOrInPlaceTheRunSucceeds) {
  WriteFile(output(), "an older, longer result");
  WriteFile(input(), "ab cd");
  for (const char* call : {"none", "create"}) {
    SCOPED_TRACE(call);
    const Outcome outcome =
        RunWithFault({call, "", 0, Code(EACCES, kWindowsAccessDenied)});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, std::string("badc") + kLineEnd);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadFile(output()), "badc");
    EXPECT_EQ(Strays(), "");
  }
}

// A kind of call the test build does not know is refused, so that a row
// with a misspelt kind cannot pass by failing nothing.
TEST_F(DecryptFaultTest, AnUnknownKindOfCallIsRefused) {
  WriteFile(input(), "ab");
  const Outcome outcome = RunWithFault({"wrtie", "decrypted.txt", 0, EIO});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("\"wrtie\""), std::string::npos) << outcome.err;
  EXPECT_FALSE(fs::exists(output()));
}

}  // namespace
}  // namespace decrypt
