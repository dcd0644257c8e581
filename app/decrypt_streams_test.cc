// Runs the decrypt program as a process with its standard streams, or its
// disk, out of the ordinary, and checks what it does and reports, and on
// which stream: standard input closed; decrypt.txt unreadable while
// standard output, or the result's folder, is full.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "app/testing/process_test_support.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// The one-line message of a failure to write standard output to a full
// device, on standard error.
const std::string kStandardOutputFull =
    std::string(
        "decrypt: cannot write standard output: No space left on device") +
    kLineEnd;

// Started with its standard input closed (`decrypt <&-`), the program works
// as ever: the first file it opens takes descriptor 0 (decrypt.txt, or,
// where that is missing, decrypted.txt), which is a file like any other.
TEST_F(DecryptProcessTest, AClosedStandardInputChangesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows starts no program without a standard input";
#else
  struct Case {
    const char* name;
    std::optional<std::string> input;  // decrypt.txt, if any
    std::optional<std::string> older;  // decrypted.txt before, if any
    int status;
    std::string out;
    std::string after;  // decrypted.txt afterwards
  };
  const Case cases[] = {
      {"over an older result", "ab cd", "an older, longer result", 0,
       std::string("badc") + kLineEnd, "badc"},
      {"with no older result", "ab cd", std::nullopt, 0,
       std::string("badc") + kLineEnd, "badc"},
      {"with no input", std::nullopt, "an older result", 1, kCannotOpenInput,
       "an older result"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(input());
    fs::remove(output());
    if (c.input) WriteFile(input(), *c.input);
    if (c.older) WriteFile(output(), *c.older);
    const Outcome outcome = Run({.stdin_closed = true});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadFile(output()), c.after);
    EXPECT_EQ(Strays(), "");
  }
#endif
}

// Where decrypt.txt cannot be read and standard output cannot be written
// either (a full disk), "File could not be opened" cannot be shown: as
// README's table says of standard output that cannot be written, the run
// says so on standard error, and leaves decrypted.txt as it was.
TEST_F(DecryptProcessTest, AnUnreadableInputWithAFullStandardOutputIsReported) {
  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full here, a device where every write fails";
  }
  struct Case {
    const char* name;
    bool folder;  // decrypt.txt a folder, which opens but cannot be read
  };
  for (const Case c : {Case{"decrypt.txt missing", false},
                       Case{"decrypt.txt a folder", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(input());
    if (c.folder) fs::create_directory(input());
    WriteFile(output(), "an older result");
    const Outcome outcome = Run({.stdout_to = "/dev/full"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, kStandardOutputFull);
    EXPECT_EQ(ReadFile(output()), "an older result");
    EXPECT_EQ(Strays(), "");
  }
}

#ifdef __linux__
// Fills the folder's file system: a file of its bytes up to the last, then,
// where files too, empty files up to the last one it takes. Returns whether
// both ended on a full disk.
bool Fill(const fs::path& folder, bool files) {
  const int fd = open((folder / "filler").c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string block(4096, 'f');
  ssize_t wrote = 0;
  while ((wrote = write(fd, block.data(), block.size())) > 0) {
  }
  const bool full = wrote < 0 && errno == ENOSPC;
  close(fd);
  if (!full || !files) return full;
  for (int n = 0;; ++n) {
    const fs::path empty = folder / ("filler" + std::to_string(n));
    const int made =
        open(empty.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made < 0) return errno == ENOSPC;
    close(made);
  }
}
#endif

// Where decrypt.txt cannot be read and the result's folder is full (no room
// for a byte more, or for a file more either), the input's failure is the
// one reported, on standard output, as README's table says, before the
// disk's: nothing was written, and decrypted.txt stays as it was, with no
// new file beside it.
TEST_F(DecryptProcessTest, AnUnreadableInputIsReportedOnAFullDisk) {
#ifndef __linux__
  GTEST_SKIP() << "a full file system is mounted for the test on Linux only";
#else
  struct Case {
    const char* name;
    bool files;  // no room for a file more either
  };
  for (const Case c : {Case{"no room for a byte", false},
                       Case{"no room for a byte or a file", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path full = root_ / (c.files ? "no-files" : "no-bytes");
    const TmpfsMount mounted(full, "size=64k,nr_inodes=32");
    if (!mounted.why_not().empty()) GTEST_SKIP() << mounted.why_not();
    fs::create_directory(full / "decrypt.txt");  // opens, but reads fail
    WriteFile(full / "decrypted.txt", "an older result");
    ASSERT_TRUE(Fill(full, c.files));
    Launch launch;
    launch.folder = full;
    const Outcome outcome = Run(launch);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, kCannotOpenInput);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadFile(full / "decrypted.txt"), "an older result");
    for (const auto& entry : fs::directory_iterator(full)) {
      EXPECT_NE(entry.path().filename().string().rfind(".decrypted.txt", 0), 0U)
          << "a new file left: " << entry.path().filename();
    }
  }
#endif
}

}  // namespace
}  // namespace decrypt
