// Runs the test build of the program on Windows, decrypt_with_faults, with
// one of its file calls made to fail (testing/file_call_faults-win32.cc), as
// a failing or full disk makes them fail, and pins what it does then: its
// exit status, what it says, what decrypted.txt holds afterwards, and that
// no new file is left behind. Linux has its own, wider fault tests, with a
// preloaded library (decrypt_fault_test.cc); elsewhere these skip.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/block_size.h"
#include "app/testing/process_test_support.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// Windows' own error codes, for the calls that report them so: a failed
// replace, and a new file refused on a full disk or in a folder that takes
// none.
constexpr int kWriteFault = 29;   // ERROR_WRITE_FAULT
constexpr int kAccessDenied = 5;  // ERROR_ACCESS_DENIED
constexpr int kDiskFull = 112;    // ERROR_DISK_FULL

// A call of the seam that fails: its kind, how many such calls succeed
// first, and the error.
struct SeamFault {
  const char* call;
  int after;
  int error;
};

class DecryptWindowsFaultTest : public DecryptProcessTest {
 protected:
  void SetUp() override {
    DecryptProcessTest::SetUp();
    if (sizeof(DECRYPT_FAULT_PROGRAM) == 1) {
      GTEST_SKIP() << "the program with failing file calls is built for "
                      "Windows only; Linux preloads a library instead";
    }
  }

  // Runs decrypt_with_faults told about fault, and about second if given.
  Outcome RunWithFault(const SeamFault& fault,
                       const std::optional<SeamFault>& second = {}) const {
    Launch launch;
    launch.program = DECRYPT_FAULT_PROGRAM;
    const auto tell = [&launch](const std::string& p, const SeamFault& f) {
      launch.env.insert(launch.env.end(),
                        {{p + "CALL", f.call},
                         {p + "AFTER", std::to_string(f.after)},
                         {p + "ERRNO", std::to_string(f.error)}});
    };
    tell("DECRYPT_FAULT_", fault);
    if (second) tell("DECRYPT_FAULT2_", *second);
    return Run(launch);
  }
};

TEST_F(DecryptWindowsFaultTest, EachFailureIsReportedAndLeavesTheOlderResult) {
  const std::string older = "an older, longer result";
  const std::string two_blocks = Letters(2 * kBlockSize + 1000);
  const std::string end = kLineEnd;
  struct Case {
    const char* name;
    SeamFault fault;
    std::optional<SeamFault> second;
    std::string input;
    std::string err_start;  // the message, up to the system's words
    std::string output_after;
  };
  const Case cases[] = {
      {"the write of a small result",
       {"write", 0, ENOSPC},
       {},
       "ab cd",
       "decrypt: cannot write decrypted.txt: No space left on device" + end,
       older},
      {"the write of a second block",
       {"write", 1, EIO},
       {},
       two_blocks,
       "decrypt: cannot write decrypted.txt: ",
       older},
      {"making the new file on a full disk",
       {"create", 0, kDiskFull},
       {},
       "ab",
       "decrypt: cannot write decrypted.txt: No space left on device" + end,
       older},
      {"putting the new file in the result's place",
       {"rename", 0, kWriteFault},
       {},
       "ab",
       "decrypt: cannot replace decrypted.txt: ",
       older},
      // The folder takes no new file: written in place, then cut.
      {"cutting the output to size, in place",
       {"create", 0, kAccessDenied},
       SeamFault{"truncate", 0, EIO},
       "ab",
       "decrypt: cannot truncate decrypted.txt: ",
       std::string(older).replace(0, 2, "ba")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(output(), older);
    WriteFile(input(), c.input);
    const Outcome outcome = RunWithFault(c.fault, c.second);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.rfind(c.err_start, 0), 0) << outcome.err;
    EXPECT_EQ(ReadFile(output()), c.output_after);
    EXPECT_EQ(Strays(), "");
  }
}

// decrypted.txt deleted by another program after the run made it sure of
// one and before the new file takes its place: the new file is put there
// all the same, rather than the run failing as if nothing could be
// replaced.
TEST_F(DecryptWindowsFaultTest, AResultGoneBeforeTheReplaceIsPutInPlace) {
  WriteFile(output(), "an older result");
  WriteFile(input(), "ab cd");
  const Outcome outcome = RunWithFault({"vanish", 0, 1});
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
TEST_F(DecryptWindowsFaultTest, AStepAfterTheOpenDoesNotFollowThePathAgain) {
  const fs::path decoy = root_ / "decoy";
  fs::create_directory(decoy);
  struct Case {
    const char* step;  // the kind of call before which the folder changes
    std::optional<SeamFault> fault;
  };
  const Case cases[] = {
      {"create", {}},
      {"write", {}},
      {"rename", {}},
      // The folder takes no new file: written in place.
      {"create", SeamFault{"create", 0, kAccessDenied}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.fault ? ", in place" : ""));
    WriteFile(output(), "an older, longer result");
    WriteFile(input(), "ab cd");
    WriteFile(decoy / "decrypted.txt", "another user's file");
    Launch launch;
    launch.program = DECRYPT_FAULT_PROGRAM;
    launch.env = {{"DECRYPT_CHDIR_AT", c.step},
                  {"DECRYPT_CHDIR_TO", decoy.string()}};
    if (c.fault) {
      launch.env.insert(
          launch.env.end(),
          {{"DECRYPT_FAULT_CALL", c.fault->call},
           {"DECRYPT_FAULT_AFTER", std::to_string(c.fault->after)},
           {"DECRYPT_FAULT_ERRNO", std::to_string(c.fault->error)}});
    }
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

// The seam changes nothing while no fault is asked for, and a folder that
// takes no new file has the result written in place, whole.
TEST_F(DecryptWindowsFaultTest, WithoutAFaultOrInPlaceTheRunSucceeds) {
  WriteFile(output(), "an older, longer result");
  WriteFile(input(), "ab cd");
  for (const char* call : {"none", "create"}) {
    SCOPED_TRACE(call);
    const Outcome outcome = RunWithFault({call, 0, kAccessDenied});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, std::string("badc") + kLineEnd);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadFile(output()), "badc");
    EXPECT_EQ(Strays(), "");
  }
}

}  // namespace
}  // namespace decrypt
