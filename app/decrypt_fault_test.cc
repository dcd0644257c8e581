// Runs the decryption within the test program through a FaultyFileSystem
// (testing/faulty_file_system.h): a step, or a call inside one, made to
// fail as a failing or full disk makes it fail, writes cut short, the
// folder changed between two steps, a signal at a chosen moment. Each case
// pins what the run does then: its exit status, what it shows and says,
// what decrypted.txt holds afterwards (or that there is none), and that
// nothing else is left in the folder.
//
// Each row of a table is a test of its own (a TEST_P case, which
// --gtest_filter picks by its name). The rows of the steps hold on every
// system; those of the calls inside a step are each system's own, and
// built only there.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/block_size.h"
#include "app/file_system.h"
#include "app/testing/faulty_file_system.h"
#include "app/testing/process_test_support.h"
#include "restore/pair_swapper.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// An older result, longer than every new one of the rows.
const std::string kOlder = "an older, longer result";

// What cutting kOlder to size would have removed, after the new result "ba".
const std::string kOlderNotCut = std::string(kOlder).replace(0, 2, "ba");

// Two blocks and a bit; the first block restores whole.
const std::string& TwoBlocks() {
  static const std::string text = Letters(2 * kBlockSize + 1000);
  return text;
}
const std::string& TwoBlocksRestored() {
  static const std::string text = RestorePlain(TwoBlocks());
  return text;
}

// A first block of an odd number of characters, whose last one waits for
// its partner in the second block.
const std::string& OddFirstBlock() {
  static const std::string text =
      std::string(1, ' ').append(Letters(kBlockSize - 1)).append(Letters(999));
  return text;
}

// Another run's result, as runs put theirs in place: written under a name
// of its own, then renamed over decrypted.txt.
void PutAnotherResult(const std::string& text) {
  WriteFile("other", text);
  fs::rename("other", "decrypted.txt");
}

// A step's failure with errno `error`.
FileStatus Fails(Action action, int error) {
  return FileStatus::Errno(action, error);
}

// One row: the faults, the folder before, and what the run must do.
struct FaultRow {
  const char* name;  // the test's name
  std::function<void(FaultyFileSystem&)> faults;
  std::optional<std::string> input{};   // decrypt.txt; none: missing
  std::optional<std::string> before{};  // decrypted.txt; none: missing
  int status;
  std::string out{};
  std::string err{};
  std::optional<std::string> after{};  // decrypted.txt after; none: missing
};

// How gtest shows a row: by its name.
void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

// The name of a row's test.
std::string RowName(const testing::TestParamInfo<FaultRow>& info) {
  return info.param.name;
}

class DecryptFaultTest : public DecryptProcessTest,
                         public testing::WithParamInterface<FaultRow> {};

TEST_P(DecryptFaultTest, EndsAsExpected) {
  const FaultRow& row = GetParam();
  if (row.input) WriteFile(input(), *row.input);
  if (row.before) WriteFile(output(), *row.before);
  FaultyFileSystem files;
  row.faults(files);
  const Outcome outcome = RunHere(files);
  EXPECT_EQ(outcome.status, row.status);
  EXPECT_TRUE(outcome.out == row.out)
      << "shown " << outcome.out.size() << " bytes, expected " << row.out.size()
      << ": " << outcome.out.substr(0, 80);
  EXPECT_EQ(outcome.err, row.err);
  if (row.after) {
    EXPECT_TRUE(ReadFile(output()) == *row.after)
        << "decrypted.txt holds " << ReadFile(output()).size()
        << " bytes, expected " << row.after->size();
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(output())))
        << "a decrypted.txt was left";
  }
  EXPECT_EQ(Strays(), "");
}

// The run's steps, failed or changed as they are entered: the same on every
// system.
const FaultRow kStepRows[] = {
    {.name = "TheFirstReadOfTheInput",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kRead, 0, Fails(Action::kReadInput, EIO));
         },
     .input = "ab cd",
     .before = "keep me",
     .status = 1,
     .out = kCannotOpenInput,
     .after = "keep me"},
    {.name = "AReadInTheMiddleOfTheInput",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kRead, 1, Fails(Action::kReadInput, EIO));
         },
     .input = OddFirstBlock(),
     .before = kOlder,
     .status = 1,
     .out = kCannotOpenInput,
     .after = kOlder},
    {.name = "AReadInTheMiddleOfTheInputWithNoOlderResult",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kRead, 1, Fails(Action::kReadInput, EIO));
         },
     .input = OddFirstBlock(),
     .status = 1,
     .out = kCannotOpenInput},
    {.name = "AMissingInputLeavesNoResult",
     .faults = [](FaultyFileSystem&) {},
     .status = 1,
     .out = kCannotOpenInput},
    {.name = "TheInputOpenedWithNoDescriptorLeft",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kOpenInput, 0, Fails(Action::kReadInput, EMFILE));
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot open decrypt.txt: Too many open files\n",
     .after = kOlder},
    {.name = "OpeningTheResult",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kOpenResult, 0, Fails(Action::kOpen, EACCES));
         },
     .input = "ab",
     .status = 1,
     .err = "decrypt: cannot open decrypted.txt: Permission denied\n"},
    {.name = "MakingTheNewFileOnAFullDisk",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kBegin, 0, Fails(Action::kWrite, ENOSPC));
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: No space left on device\n",
     .after = kOlder},
    {.name = "AFailedBeginIsReportedAfterAFailedRead",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kBegin, 0, Fails(Action::kWrite, ENOSPC));
           f.FailStep(Step::kRead, 0, Fails(Action::kReadInput, EIO));
         },
     .input = "ab",
     .status = 1,
     .out = kCannotOpenInput},
    {.name = "TheWriteOfASmallResult",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kWrite, 0, Fails(Action::kWrite, ENOSPC));
         },
     .input = "ab cd",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: No space left on device\n",
     .after = kOlder},
    {.name = "TheWriteOfAFirstResultLeavesNone",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kWrite, 0, Fails(Action::kWrite, EFBIG));
         },
     .input = "ab cd",
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: File too large\n"},
    {.name = "TheWriteOfASecondBlock",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kWrite, 1, Fails(Action::kWrite, EIO));
         },
     .input = TwoBlocks(),
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: Input/output error\n",
     .after = kOlder},
    {.name = "AFailedWriteEndsTheRestoring",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kWrite, 0, Fails(Action::kWrite, EFBIG));
           f.FailStep(Step::kRead, 1, Fails(Action::kReadInput, EIO));
         },
     .input = TwoBlocks(),
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: File too large\n",
     .after = kOlder},
    {.name = "ShortWritesAcrossTwoBlocks",
     .faults = [](FaultyFileSystem& f) { f.WriteAtMost(1000); },
     .input = TwoBlocks(),
     .before = kOlder,
     .status = 0,
     .out = TwoBlocksRestored() + "\n",
     .after = TwoBlocksRestored()},
    {.name = "KeepingTheOwner",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kKeep, 0, Fails(Action::kKeepOwner, EIO));
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot keep the owner of decrypted.txt: "
            "Input/output error\n",
     .after = kOlder},
    {.name = "KeepingTheBits",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kKeep, 0, Fails(Action::kKeepBits, EPERM));
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot set the permission bits of decrypted.txt: "
            "Operation not permitted\n",
     .after = kOlder},
    {.name = "KeepingTheAccessList",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kKeep, 0, Fails(Action::kKeepAccessList, EIO));
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot keep the access list of decrypted.txt: "
            "Input/output error\n",
     .after = kOlder},
    {.name = "KeepingTheAttributes",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kKeep, 0, Fails(Action::kKeepAttributes, EACCES));
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot keep the attributes of decrypted.txt: "
            "Permission denied\n",
     .after = kOlder},
    {.name = "PuttingTheResultInPlace",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kCommit, 0, Fails(Action::kReplace, EIO));
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot replace decrypted.txt: Input/output error\n",
     .after = kOlder},
    {.name = "PuttingAFirstResultInPlace",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kCommit, 0, Fails(Action::kReplace, EIO));
         },
     .input = "ab",
     .status = 1,
     .err = "decrypt: cannot replace decrypted.txt: Input/output error\n"},
    {.name = "ReadingTheResultBack",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kReadBack, 0, Fails(Action::kReadBack, EIO));
         },
     .input = "ab cd",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot read back decrypted.txt: Input/output error\n",
     .after = "badc"},
    {.name = "ReadingTheResultBackAfterItsFirstBlockIsShown",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailStep(Step::kReadBack, 1, Fails(Action::kReadBack, EIO));
         },
     .input = TwoBlocks(),
     .before = kOlder,
     .status = 1,
     .out = TwoBlocksRestored().substr(0, kBlockSize),
     .err = "decrypt: cannot read back decrypted.txt: Input/output error\n",
     .after = TwoBlocksRestored()},
    {.name = "AResultPutThereBeforeTheCommitIsReplaced",
     .faults =
         [](FaultyFileSystem& f) {
           // As another run's result put in place meanwhile.
           f.BeforeStep(Step::kCommit, [] {
             WriteFile("decrypted.txt", "another run's result");
           });
         },
     .input = "ab cd",
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "AResultRemovedBeforeTheCommitIsPutThereAllTheSame",
     .faults =
         [](FaultyFileSystem& f) {
           f.BeforeStep(Step::kCommit, [] { fs::remove("decrypted.txt"); });
         },
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "AResultRemovedBeforeKeepIsPutThereAllTheSame",
     .faults =
         [](FaultyFileSystem& f) {
           f.BeforeStep(Step::kKeep, [] { fs::remove("decrypted.txt"); });
         },
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "AnotherResultLikeTheOlderIsReplaced",
     .faults =
         [](FaultyFileSystem& f) {
           f.BeforeStep(Step::kCommit,
                        [] { PutAnotherResult("another run's result"); });
         },
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
};
INSTANTIATE_TEST_SUITE_P(Steps, DecryptFaultTest, testing::ValuesIn(kStepRows),
                         RowName);

#ifndef _WIN32

// The calls inside the steps on POSIX systems.
const FaultRow kPosixRows[] = {
    {.name = "ClosingTheWholeNewFile",
     .faults = [](FaultyFileSystem& f) { f.FailCall("close", 0, EIO); },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: Input/output error\n",
     .after = kOlder},
    {.name = "ClosingTheWholeNewFileOfAFirstResult",
     .faults = [](FaultyFileSystem& f) { f.FailCall("close", 0, EDQUOT); },
     .input = "ab",
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: Disk quota exceeded\n"},
    {.name = "GivingTheNewFileItsBits",
     .faults = [](FaultyFileSystem& f) { f.FailCall("chmod", 0, EIO); },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot set the permission bits of decrypted.txt: "
            "Input/output error\n",
     .after = kOlder},
    {.name = "GivingTheNewFileItsAccessList",
     .faults = [](FaultyFileSystem& f) { f.FailCall("xattr", 0, EIO); },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot keep the access list of decrypted.txt: "
            "Input/output error\n",
     .after = kOlder},
    {.name = "ReadingTheOlderAccessList",
     .faults = [](FaultyFileSystem& f) { f.FailCall("getxattr", 0, EIO); },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot keep the access list of decrypted.txt: "
            "Input/output error\n",
     .after = kOlder},
    {.name = "RenamingTheNewFileOverTheResult",
     .faults = [](FaultyFileSystem& f) { f.FailCall("rename", 0, EIO); },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot replace decrypted.txt: Input/output error\n",
     .after = kOlder},
    {.name = "AFolderThatRefusesTheRenameHasTheResultWrittenInPlace",
     .faults = [](FaultyFileSystem& f) { f.FailCall("rename", 0, EPERM); },
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "AFileMountedOverTheNameHasTheResultWrittenInPlace",
     .faults = [](FaultyFileSystem& f) { f.FailCall("rename", 0, EBUSY); },
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "CuttingTheResultToSizeAfterARefusedRename",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailCall("rename", 0, EPERM);
           f.FailCall("truncate", 0, EIO);
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot truncate decrypted.txt: Input/output error\n",
     .after = kOlderNotCut},
    {.name = "ShortWritesOfTheCopyInPlaceAfterARefusedRename",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailCall("rename", 0, EACCES);
           f.WriteAtMost(999);
         },
     .input = TwoBlocks(),
     .before = kOlder,
     .status = 0,
     .out = TwoBlocksRestored() + "\n",
     .after = TwoBlocksRestored()},
    {.name = "AFailedWriteOfTheCopyInPlace",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailCall("rename", 0, EPERM);
           f.FailCall("pwrite", 0, ENOSPC);
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: No space left on device\n",
     .after = kOlder},
    {.name = "WritingInPlaceWhereTheFileSystemHasNoLocks",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailCall("rename", 0, EPERM);
           f.FailCall("lock", 0, ENOLCK);
         },
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "ALockThatFailsToBeTaken",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailCall("rename", 0, EPERM);
           f.FailCall("lock", 0, EIO);
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: Input/output error\n",
     .after = kOlder},
    // Runs at once replace one another's results: the file found at the
    // name may be gone, or another, by the time it is opened to be looked
    // at. The name is then looked at again.
    {.name = "AThirdResultPutThereWhileAnotherIsLookedAtIsReplaced",
     .faults =
         [](FaultyFileSystem& f) {
           f.BeforeStep(Step::kCommit, [] { PutAnotherResult("second"); });
           f.BeforeCall("look",
                        [](const std::string&) { PutAnotherResult("third"); });
         },
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "AnotherResultRemovedWhileItIsLookedAtLeavesTheNameFree",
     .faults =
         [](FaultyFileSystem& f) {
           f.BeforeStep(Step::kCommit, [] { PutAnotherResult("second"); });
           f.BeforeCall(
               "look", [](const std::string&) { fs::remove("decrypted.txt"); });
         },
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
};
INSTANTIATE_TEST_SUITE_P(PosixCalls, DecryptFaultTest,
                         testing::ValuesIn(kPosixRows), RowName);

#endif  // !_WIN32

#ifdef __linux__

// The unnamed new file refused, as on a file system that has none: the new
// file is named then.
void NoUnnamedFile(FaultyFileSystem& f) {
  f.FailCall("tmpfile", 0, EOPNOTSUPP);
}

// The calls inside the steps that are Linux's own: its unnamed new file,
// given a name through /proc, and the folder that takes no new file.
const FaultRow kLinuxRows[] = {
    {.name = "NoUnnamedFileANamedOneTakesTheResultsPlace",
     .faults = NoUnnamedFile,
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "NoUnnamedFileAndNoOlderResult",
     .faults = NoUnnamedFile,
     .input = "ab cd",
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "ShortWritesOnTheNamedNewFile",
     .faults =
         [](FaultyFileSystem& f) {
           NoUnnamedFile(f);
           f.WriteAtMost(999);
         },
     .input = TwoBlocks(),
     .status = 0,
     .out = TwoBlocksRestored() + "\n",
     .after = TwoBlocksRestored()},
    {.name = "MakingTheUnnamedNewFileOnAFullDisk",
     .faults = [](FaultyFileSystem& f) { f.FailCall("tmpfile", 0, ENOSPC); },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: No space left on device\n",
     .after = kOlder},
    {.name = "MakingTheNamedNewFileOnAFullDisk",
     .faults =
         [](FaultyFileSystem& f) {
           NoUnnamedFile(f);
           f.FailCall("create", 0, ENOSPC);
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: No space left on device\n",
     .after = kOlder},
    {.name = "ClosingTheWholeNamedNewFile",
     .faults =
         [](FaultyFileSystem& f) {
           NoUnnamedFile(f);
           f.FailCall("close", 0, ENOSPC);
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: No space left on device\n",
     .after = kOlder},
    {.name = "GivingTheNamedNewFileItsBits",
     .faults =
         [](FaultyFileSystem& f) {
           NoUnnamedFile(f);
           f.FailCall("chmod", 0, EIO);
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot set the permission bits of decrypted.txt: "
            "Input/output error\n",
     .after = kOlder},
    {.name = "GivingTheNamedNewFileOfAFirstResultItsBits",
     .faults =
         [](FaultyFileSystem& f) {
           NoUnnamedFile(f);
           f.FailCall("chmod", 0, EIO);
         },
     .input = "ab",
     .status = 1,
     .err = "decrypt: cannot set the permission bits of decrypted.txt: "
            "Input/output error\n"},
    {.name = "RenamingTheNamedNewFileOverTheResult",
     .faults =
         [](FaultyFileSystem& f) {
           NoUnnamedFile(f);
           f.FailCall("rename", 0, EIO);
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot replace decrypted.txt: Input/output error\n",
     .after = kOlder},
    {.name = "RenamingTheNamedNewFileOfAFirstResult",
     .faults =
         [](FaultyFileSystem& f) {
           NoUnnamedFile(f);
           f.FailCall("rename", 0, EIO);
         },
     .input = "ab",
     .status = 1,
     .err = "decrypt: cannot replace decrypted.txt: Input/output error\n"},
    {.name = "ARefusedRenameOfTheNamedNewFile",
     .faults =
         [](FaultyFileSystem& f) {
           NoUnnamedFile(f);
           f.FailCall("rename", 0, EACCES);
         },
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "GivingTheUnnamedNewFileItsName",
     .faults = [](FaultyFileSystem& f) { f.FailCall("link", 0, EIO); },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot replace decrypted.txt: Input/output error\n",
     .after = kOlder},
    {.name = "GivingTheUnnamedNewFileOfAFirstResultItsName",
     .faults = [](FaultyFileSystem& f) { f.FailCall("link", 0, EIO); },
     .input = "ab",
     .status = 1,
     .err = "decrypt: cannot replace decrypted.txt: Input/output error\n"},
    {.name = "AFolderThatTakesNoNewFileHasTheResultWrittenInPlace",
     .faults = [](FaultyFileSystem& f) { f.FailCall("tmpfile", 0, EACCES); },
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "AFolderThatTakesNoNamedNewFileHasTheResultWrittenInPlace",
     .faults =
         [](FaultyFileSystem& f) {
           NoUnnamedFile(f);
           f.FailCall("create", 0, EACCES);
         },
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "AFolderThatTakesNoNewFileAndHasNoOlderResult",
     .faults = [](FaultyFileSystem& f) { f.FailCall("tmpfile", 0, EACCES); },
     .input = "ab",
     .status = 1,
     .err = "decrypt: cannot open decrypted.txt: Permission denied\n"},
    {.name = "AReadOnlyFileSystemHasTheResultWrittenInPlace",
     .faults = [](FaultyFileSystem& f) { f.FailCall("tmpfile", 0, EROFS); },
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "CuttingTheResultToSizeInPlace",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailCall("tmpfile", 0, EACCES);
           f.FailCall("truncate", 0, EIO);
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot truncate decrypted.txt: Input/output error\n",
     .after = kOlderNotCut},
    {.name = "NoProcTheResultIsOpenedByItsEntryTheNewFileNamed",
     .faults = [](FaultyFileSystem& f) { f.FailCall("proc", 0, ENOENT); },
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "NoProcAndNoOlderResult",
     .faults = [](FaultyFileSystem& f) { f.FailCall("proc", 0, ENOENT); },
     .input = "ab cd",
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
};
INSTANTIATE_TEST_SUITE_P(LinuxCalls, DecryptFaultTest,
                         testing::ValuesIn(kLinuxRows), RowName);

#endif  // __linux__

#ifdef _WIN32

// Windows' words for its error code `code`, as a report gives them.
std::string WindowsWords(DWORD code) {
  return std::system_category().message(static_cast<int>(code));
}

// The new file refused as access denied, as in a folder that takes none:
// the result is written in place.
void NoNewFile(FaultyFileSystem& f) {
  f.FailCall("create", 0, ERROR_ACCESS_DENIED);
}

// The calls inside the steps on Windows, failing with Windows' own codes:
// the new file (refused, so that the result is written in place, or on a
// full disk), its attributes and access list, its close and rename, and in
// place the lock, the truncation and the name that must still lead to the
// file written; the read-back's seek.
const FaultRow kWindowsRows[] = {
    {.name = "AFolderThatTakesNoNewFileHasTheResultWrittenInPlace",
     .faults = NoNewFile,
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "AFolderThatTakesNoNewFileAndHasNoOlderResult",
     .faults = NoNewFile,
     .input = "ab",
     .status = 1,
     .err = "decrypt: cannot open decrypted.txt: Permission denied\n"},
    {.name = "ShortWritesInPlace",
     .faults =
         [](FaultyFileSystem& f) {
           NoNewFile(f);
           f.WriteAtMost(999);
         },
     .input = TwoBlocks(),
     .before = kOlder,
     .status = 0,
     .out = TwoBlocksRestored() + "\n",
     .after = TwoBlocksRestored()},
    {.name = "MakingTheNewFileOnAFullDisk",
     .faults =
         [](FaultyFileSystem& f) { f.FailCall("create", 0, ERROR_DISK_FULL); },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: No space left on device\n",
     .after = kOlder},
    {.name = "MakingTheNewFileOfAFirstResultOnAFullDisk",
     .faults =
         [](FaultyFileSystem& f) { f.FailCall("create", 0, ERROR_DISK_FULL); },
     .input = "ab",
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: No space left on device\n"},
    {.name = "GivingTheNewFileItsAttributes",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailCall("attributes", 0, ERROR_ACCESS_DENIED);
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot keep the attributes of decrypted.txt: " +
            WindowsWords(ERROR_ACCESS_DENIED) + "\n",
     .after = kOlder},
    {.name = "GivingTheNewFileItsAccessList",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailCall("security", 0, ERROR_ACCESS_DENIED);
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot keep the access list of decrypted.txt: " +
            WindowsWords(ERROR_ACCESS_DENIED) + "\n",
     .after = kOlder},
    {.name = "GivingAFirstResultTheAccessListOfAFilePutThereMeanwhile",
     .faults =
         [](FaultyFileSystem& f) {
           f.BeforeStep(Step::kCommit, [] {
             WriteFile("decrypted.txt", "another run's result");
           });
           f.FailCall("security", 0, ERROR_INVALID_ACL);
         },
     .input = "ab",
     .status = 1,
     .err = "decrypt: cannot keep the access list of decrypted.txt: " +
            WindowsWords(ERROR_INVALID_ACL) + "\n",
     .after = "another run's result"},
    {.name = "ClosingTheWholeNewFile",
     .faults =
         [](FaultyFileSystem& f) { f.FailCall("close", 0, ERROR_DISK_FULL); },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: No space left on device\n",
     .after = kOlder},
    {.name = "RenamingTheNewFileOverTheResult",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailCall("rename", 0, ERROR_WRITE_FAULT);
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot replace decrypted.txt: " +
            WindowsWords(ERROR_WRITE_FAULT) + "\n",
     .after = kOlder},
    {.name = "RenamingTheNewFileOfAFirstResult",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailCall("rename", 0, ERROR_WRITE_FAULT);
         },
     .input = "ab",
     .status = 1,
     .err = "decrypt: cannot replace decrypted.txt: " +
            WindowsWords(ERROR_WRITE_FAULT) + "\n"},
    {.name = "ARenameRefusedWhileTheResultIsHeldThroughout",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailCall("rename", 0, ERROR_SHARING_VIOLATION);
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot replace decrypted.txt: " +
            WindowsWords(ERROR_SHARING_VIOLATION) + "\n",
     .after = kOlder},
    {.name = "CuttingTheResultToSizeInPlace",
     .faults =
         [](FaultyFileSystem& f) {
           NoNewFile(f);
           f.FailCall("truncate", 0, ERROR_DISK_FULL);
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot truncate decrypted.txt: No space left on device\n",
     .after = kOlderNotCut},
    {.name = "SeekingToReadTheResultBack",
     .faults =
         [](FaultyFileSystem& f) {
           f.FailCall("seek", 0, ERROR_NEGATIVE_SEEK);
         },
     .input = "ab cd",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot read back decrypted.txt: Invalid argument\n",
     .after = "badc"},
    {.name = "SeekingToReadBackTheResultWrittenInPlace",
     .faults =
         [](FaultyFileSystem& f) {
           NoNewFile(f);
           f.FailCall("seek", 0, ERROR_INVALID_HANDLE);
         },
     .input = "ab cd",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot read back decrypted.txt: Bad file descriptor\n",
     .after = "badc"},
    {.name = "ALockThatFailsToBeTaken",
     .faults =
         [](FaultyFileSystem& f) {
           NoNewFile(f);
           f.FailCall("lock", 0, ERROR_IO_DEVICE);
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot write decrypted.txt: " +
            WindowsWords(ERROR_IO_DEVICE) + "\n",
     .after = kOlder},
    {.name = "WritingInPlaceWhereTheFileSystemHasNoLocks",
     .faults =
         [](FaultyFileSystem& f) {
           NoNewFile(f);
           f.FailCall("lock", 0, ERROR_NOT_SUPPORTED);
         },
     .input = "ab cd",
     .before = kOlder,
     .status = 0,
     .out = "badc\n",
     .after = "badc"},
    {.name = "AResultMovedAwayWhileWrittenInPlace",
     .faults =
         [](FaultyFileSystem& f) {
           NoNewFile(f);
           f.BeforeStep(Step::kCommit, [] {
             // Removed once moved: the run holds it open, and lets it go.
             fs::rename("decrypted.txt", "moved");
             fs::remove("moved");
             WriteFile("decrypted.txt", "put there meanwhile");
           });
         },
     .input = "ab",
     .before = kOlder,
     .status = 1,
     .err = "decrypt: cannot replace decrypted.txt: its path no longer names "
            "the file written\n",
     .after = "put there meanwhile"},
};
INSTANTIATE_TEST_SUITE_P(WindowsCalls, DecryptFaultTest,
                         testing::ValuesIn(kWindowsRows), RowName);

#endif  // _WIN32

// The tests of particular moments, each with a fixture of its own.
class DecryptFaultMomentTest : public DecryptProcessTest {
 protected:
  // The files in the folder whose names are those of a new file for
  // decrypted.txt: hidden, ".decrypted.txt.<digits>", each followed by a
  // space.
  std::string HiddenNewFiles() const {
    const std::string prefix = ".decrypted.txt.";
    std::string found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > prefix.size() &&
          name.compare(0, prefix.size(), prefix) == 0 &&
          name.find_first_not_of("0123456789", prefix.size()) ==
              std::string::npos) {
        found += name + " ";
      }
    }
    return found;
  }
};

// A name that appeared or changed at the result's place meanwhile is not
// replaced unless it is a regular file like the older one: the run says what
// is there now, and leaves it.
TEST_F(DecryptFaultMomentTest, AnotherFileAtTheNameIsNotReplaced) {
  struct Case {
    const char* name;
    std::function<void()> change;  // just before the commit
    std::string err;
    std::function<bool()> left;  // whether what was put there is left
    bool older = true;           // whether an older result was there
  };
  const std::string prefix =
      "decrypt: cannot replace decrypted.txt: its path names another file "
      "than the one opened";
  const Case cases[] = {
      {"a folder",
       [] {
         fs::remove("decrypted.txt");
         fs::create_directory("decrypted.txt");
       },
       prefix + " (a folder)\n", [this] { return fs::is_directory(output()); }},
#ifndef _WIN32
      {"a symbolic link to the file itself",
       [] {
         fs::rename("decrypted.txt", "moved");
         fs::create_symlink("moved", "decrypted.txt");
       },
       prefix + " (a symbolic link)\n",
       [this] { return fs::is_symlink(fs::symlink_status(output())); }},
      {"a symbolic link where there was no result",
       [] { fs::create_symlink("elsewhere", "decrypted.txt"); },
       prefix + " (a symbolic link)\n",
       [this] {
         return fs::is_symlink(fs::symlink_status(output())) &&
                !fs::exists(dir_ / "elsewhere");
       },
       false},
      {"another file with other bits",
       [] {
         WriteFile("other", "not a run's result");
         fs::permissions("other", fs::perms::owner_read);
         fs::rename("other", "decrypted.txt");
       },
       prefix + "\n",
       [this] { return ReadFile(output()) == "not a run's result"; }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    WriteFile(input(), "ab cd");
    if (c.older) WriteFile(output(), kOlder);
    FaultyFileSystem files;
    files.BeforeStep(Step::kCommit, c.change);
    const Outcome outcome = RunHere(files);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_TRUE(c.left());
    EXPECT_EQ(HiddenNewFiles(), "");
  }
}

// Once the result is opened, no step looks its path up again: with the
// working folder changed under the run before a later step (as a folder on
// the path swapped by another user would change where that path leads), the
// result is still put in place in the folder the run opened it in, and the
// file the path now leads to is left as it was.
TEST_F(DecryptFaultMomentTest, AStepAfterTheOpenDoesNotFollowThePathAgain) {
  const fs::path decoy = root_ / "decoy";
  fs::create_directory(decoy);
  struct Case {
    const char* name;
    std::function<void(FaultyFileSystem&, std::function<void()>)> when;
  };
  const Case cases[] = {
      {"before the new file is made",
       [](FaultyFileSystem& f, std::function<void()> go) {
         f.BeforeStep(Step::kBegin, std::move(go));
       }},
      {"before the write",
       [](FaultyFileSystem& f, std::function<void()> go) {
         f.BeforeStep(Step::kWrite, std::move(go));
       }},
      {"before the commit",
       [](FaultyFileSystem& f, std::function<void()> go) {
         f.BeforeStep(Step::kCommit, std::move(go));
       }},
#ifndef _WIN32
      {"before the rename",
       [](FaultyFileSystem& f, std::function<void()> go) {
         f.BeforeCall("rename",
                      [go = std::move(go)](const std::string&) { go(); });
       }},
      {"before the rename is refused, in place",
       [](FaultyFileSystem& f, std::function<void()> go) {
         f.FailCall("rename", 0, EPERM);
         f.BeforeCall("rename",
                      [go = std::move(go)](const std::string&) { go(); });
       }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(output(), kOlder);
    WriteFile(input(), "ab cd");
    WriteFile(decoy / "decrypted.txt", "another user's file");
    FaultyFileSystem files;
    c.when(files, [&decoy] { fs::current_path(decoy); });
    const Outcome outcome = RunHere(files);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "badc\n");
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

#ifdef __linux__

// A file that another program made under the name the new file would have
// had is left alone: the new file takes another name.
TEST_F(DecryptFaultMomentTest, AFileOfTheNewFilesNameIsNeverOverwritten) {
  WriteFile(output(), kOlder);
  WriteFile(input(), "ab cd");
  FaultyFileSystem files;
  NoUnnamedFile(files);
  std::string taken;
  files.BeforeCall("create", [&](const std::string& name) {
    taken = name;
    WriteFile(dir_ / name, "not the program's");
  });
  const Outcome outcome = RunHere(files);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(ReadFile(output()), "badc");
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(Strays(), taken + " ");
  EXPECT_EQ(ReadFile(dir_ / taken), "not the program's");
}

// A first result whose name something else took in the instant between
// the look at the name and the new file's naming (as another run's result)
// is looked at again and replaced, rather than failing with "File exists".
TEST_F(DecryptFaultMomentTest,
       ANameTakenJustBeforeTheFirstResultIsLookedAtAgain) {
  for (const char* call : {"link", "rename"}) {
    SCOPED_TRACE(call);
    fs::remove(output());
    WriteFile(input(), "ab cd");
    FaultyFileSystem files;
    if (std::string(call) == "rename") NoUnnamedFile(files);
    files.BeforeCall(call, [this](const std::string&) {
      WriteFile(output(), "another run's result");
    });
    const Outcome outcome = RunHere(files);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "badc\n");
    EXPECT_EQ(ReadFile(output()), "badc");
    EXPECT_EQ(Strays(), "");
  }
}

// The named new file is hidden and its runner's alone while it is written,
// whatever the bits it will have.
TEST_F(DecryptFaultMomentTest, TheNamedNewFileIsHiddenAndNoOneElsesToRead) {
  for (const bool older : {true, false}) {
    SCOPED_TRACE(older ? "over an older result" : "a first result");
    fs::remove(output());
    if (older) {
      WriteFile(output(), kOlder);
      fs::permissions(output(), fs::perms::all);
    }
    WriteFile(input(), "ab cd");
    FaultyFileSystem files;
    NoUnnamedFile(files);
    std::string seen;
    fs::perms bits = fs::perms::unknown;
    files.BeforeStep(Step::kKeep, [&] {
      seen = HiddenNewFiles();
      if (!seen.empty()) {
        bits = fs::status(dir_ / seen.substr(0, seen.size() - 1)).permissions();
      }
    });
    EXPECT_EQ(RunHere(files).status, 0);
    EXPECT_NE(seen, "");
    EXPECT_EQ(bits, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFile(output()), "badc");
    EXPECT_EQ(Strays(), "");
  }
}

// Where the file system has no unnamed files, the named new file (made 0600)
// still ends with the older result's permission bits, set-group-ID and
// sticky bits included, and a first result with the usual ones.
TEST_F(DecryptFaultMomentTest, PermissionBitsAreKeptWithANamedNewFile) {
  for (const mode_t mode : {0640, 0664, 0604, 0777, 02664, 01644}) {
    SCOPED_TRACE(mode);
    WriteFile(output(), "an older result");
    ASSERT_EQ(chmod(output().c_str(), mode), 0);
    WriteFile(input(), "ab");
    FaultyFileSystem files;
    NoUnnamedFile(files);
    EXPECT_EQ(RunHere(files).status, 0);
    EXPECT_EQ(ReadFile(output()), "ba");
    struct stat st {};
    ASSERT_EQ(stat(output().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  // A first result, named or unnamed while written, gets a new file's
  // usual bits: 0666 less the umask.
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "a first result, named" : "a first result");
    const mode_t mask = umask(027);
    fs::remove(output());
    FaultyFileSystem files;
    if (named) NoUnnamedFile(files);
    EXPECT_EQ(RunHere(files).status, 0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(output().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
  }
}

// The ending signals wait while the named new file is made and noted, and
// while a new file is given a name and put in place, so that no name is
// left behind: a signal arriving then ends the run once the name is gone
// again or in place. Every signal whose default ends the process does so;
// one the run was started to ignore (as under nohup) stays ignored.
TEST_F(DecryptFaultMomentTest, ASignalWhileTheNewFileGetsItsNameLeavesNoName) {
  struct Case {
    const char* name;
    const char* call;   // the call before which the signal is raised
    int signal;         // the signal
    bool named;         // whether the new file is named
    bool ignored;       // whether the run starts ignoring it
    int ended_by;       // the signal that ends the run, or 0
    std::string after;  // decrypted.txt afterwards
  };
  const Case cases[] = {
      {"SIGTERM as the named new file is made", "create", SIGTERM, true, false,
       SIGTERM, kOlder},
      {"SIGQUIT as the named new file is made", "create", SIGQUIT, true, false,
       SIGQUIT, kOlder},
      {"SIGUSR1 as the named new file is made", "create", SIGUSR1, true, false,
       SIGUSR1, kOlder},
      {"SIGALRM as the named new file is made", "create", SIGALRM, true, false,
       SIGALRM, kOlder},
      {"SIGXCPU as the named new file is made", "create", SIGXCPU, true, false,
       SIGXCPU, kOlder},
      {"an ignored SIGHUP as the named new file is made", "create", SIGHUP,
       true, true, 0, "ba"},
      {"SIGINT as the unnamed new file is linked to a name", "link", SIGINT,
       false, false, SIGINT, "ba"},
      {"SIGTERM as the named new file is renamed", "rename", SIGTERM, true,
       false, SIGTERM, "ba"},
      {"SIGTERM as the rename fails", "rename", SIGTERM, false, false, SIGTERM,
       kOlder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    WriteFile(output(), kOlder);
    WriteFile(input(), "ab");
    FaultyFileSystem files;
    if (c.named) NoUnnamedFile(files);
    const int signal_number = c.signal;
    files.BeforeCall(c.call, [signal_number](const std::string&) {
      std::raise(signal_number);
    });
    if (c.after == kOlder && std::string(c.call) == "rename") {
      files.FailCall("rename", 0, EIO);
    }
    Launch launch;
    if (c.ignored) launch.ignored_signals = {c.signal};
    const Outcome outcome = RunForked(files, launch);
    EXPECT_EQ(outcome.signal, c.ended_by) << outcome.err;
    if (c.ended_by == 0) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
    }
    EXPECT_EQ(ReadFile(output()), c.after);
    EXPECT_EQ(Strays(), "");
  }
}

// A run stopped by a signal in the middle leaves the older result as it was
// and no new file: a named one is removed by each signal that ends it, an
// unnamed one goes with the process, SIGKILL's too. Where there was no older
// result, none is left.
TEST_F(DecryptFaultMomentTest, AnInterruptedRunLeavesTheFolderAsItWas) {
  const std::string older(3 << 20, 'o');  // longer than what is written
  struct Case {
    int signal;
    bool named;
    bool older;
  };
  std::vector<Case> cases;
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                      SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF}) {
    cases.push_back({s, true, true});
  }
  cases.push_back({SIGTERM, false, true});
  cases.push_back({SIGKILL, false, true});
  cases.push_back({SIGTERM, true, false});
  cases.push_back({SIGKILL, false, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + (c.named ? ", named" : "") +
                 (c.older ? "" : ", no older result"));
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    if (c.older) WriteFile(output(), older);
    const EndlessInput endless(input(), std::size_t{1} << 20);
    FaultyFileSystem files;
    if (c.named) NoUnnamedFile(files);
    Launch launch;
    launch.signal = c.signal;
    launch.signal_when = [&] { return endless.Drained(); };
    const Outcome outcome = RunForked(files, launch);
    EXPECT_EQ(outcome.signal, c.signal);
    if (c.older) {
      EXPECT_TRUE(ReadFile(output()) == older);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(output())));
    }
    EXPECT_EQ(Strays(), "");
  }
}

// SIGKILL, which no process can catch, leaves a named new file behind: it is
// hidden, and no one else's to read.
TEST_F(DecryptFaultMomentTest, AKilledRunLeavesOnlyAHiddenOwnerOnlyFile) {
  WriteFile(output(), kOlder);
  const EndlessInput endless(input(), std::size_t{1} << 20);
  FaultyFileSystem files;
  NoUnnamedFile(files);
  Launch launch;
  launch.signal = SIGKILL;
  launch.signal_when = [&] { return endless.Drained(); };
  const Outcome outcome = RunForked(files, launch);
  EXPECT_EQ(outcome.signal, SIGKILL);
  EXPECT_EQ(ReadFile(output()), kOlder);
  const std::string left = HiddenNewFiles();
  ASSERT_NE(left, "");
  struct stat st {};
  ASSERT_EQ(stat((dir_ / left.substr(0, left.size() - 1)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
}

#endif  // __linux__

}  // namespace
}  // namespace decrypt
