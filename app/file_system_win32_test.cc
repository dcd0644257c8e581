// Tests the Windows FileSystem (file_system-win32.cc) on real files, where
// the fault table (decrypt_fault_test.cc) cannot show it: the input read as
// text and the result read back whole; nothing made before the new file,
// which goes however a run ends before its commit, killed too; the
// attributes and access list kept as they are at Keep; a name that came to
// hold another file; runs at once, replacing and in place; and the rename
// tried again while the result is held elsewhere. Windows only (under wine
// in CI).

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/block_size.h"
#include "app/call_faults.h"
#include "app/decrypt_run.h"
#include "app/file_system.h"
#include "app/testing/faulty_file_system.h"
#include "app/testing/process_test_support.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// An older result, longer than every new one here.
const std::string kOlder = "an older, longer result";

// Windows' words for its error code `code`, as a report gives them.
std::string WindowsWords(DWORD code) {
  return std::system_category().message(static_cast<int>(code));
}

// An access list that no file gets by itself: everyone may do everything,
// and nothing is inherited.
constexpr const wchar_t* kOpenToAll = L"D:P(A;;FA;;;WD)";

// Gives the file at path the access list `sddl`; false where that fails.
bool GiveList(const fs::path& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl, SDDL_REVISION_1, &descriptor, nullptr) == 0) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
  std::wstring name = path.wstring();
  const DWORD error = SetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
      nullptr, list, nullptr);
  LocalFree(descriptor);
  return error == ERROR_SUCCESS;
}

// The access list of the file at path, as text; empty where it cannot be
// read.
std::string ListOf(const fs::path& path) {
  std::wstring name = path.wstring();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  LPSTR text = nullptr;
  std::string list;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
          nullptr) != 0) {
    list = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return list;
}

// Whether the file at path has the hidden attribute.
bool Hidden(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

// Each test works in the program's folder, as the run does.
class WindowsFileSystemTest : public DecryptProcessTest {
 protected:
  void SetUp() override {
    DecryptProcessTest::SetUp();
    before_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(before_);
    DecryptProcessTest::TearDown();
  }

  // Empties the folder.
  void Clear() const {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      fs::remove_all(entry.path());
    }
  }

  fs::path before_;  // the working folder before the test
};

// The input is read as the C runtime reads text: a Ctrl+Z ends it, for
// every read after too. The result is read back whole, a Ctrl+Z and all.
TEST_F(WindowsFileSystemTest, ACtrlZEndsTheInputButNotTheReadBack) {
  WriteFile(input(), std::string("ab\x1A") + "cd");
  FileSystem& files = FileSystem::Default();
  std::unique_ptr<InputFile> scrambled;
  ASSERT_TRUE(files.OpenInput("decrypt.txt", scrambled).ok());
  char got[8] = {};
  std::size_t n = 0;
  ASSERT_TRUE(scrambled->Read(got, sizeof(got), n).ok());
  EXPECT_EQ(std::string(got, n), "ab");
  for (int again = 0; again < 2; ++again) {
    ASSERT_TRUE(scrambled->Read(got, sizeof(got), n).ok());
    EXPECT_EQ(n, 0U);
  }

  const std::string text = std::string("a\x1A") + "b";
  std::unique_ptr<ResultFile> result;
  ASSERT_TRUE(files.OpenResult("decrypted.txt", result).ok());
  ASSERT_TRUE(result->Begin().ok());
  std::size_t done = 0;
  ASSERT_TRUE(result->Write(text.data(), text.size(), done).ok());
  ASSERT_EQ(done, text.size());
  ASSERT_TRUE(result->Keep().ok());
  ASSERT_TRUE(result->Commit().ok());
  ASSERT_TRUE(result->ReadBack(got, sizeof(got), n).ok());
  EXPECT_EQ(std::string(got, n), text);
  ASSERT_TRUE(result->ReadBack(got, sizeof(got), n).ok());
  EXPECT_EQ(n, 0U);
  EXPECT_EQ(ReadFile(output()), text);
}

// The open makes nothing; Begin makes one hidden new file, which goes when
// the result is let go uncommitted, as after a failed write: the folder is
// left as it was found, an older result or none.
TEST_F(WindowsFileSystemTest,
       NothingIsMadeUntilBeginAndNothingLeftUncommitted) {
  for (const bool older : {true, false}) {
    SCOPED_TRACE(older ? "over an older result" : "a first result");
    Clear();
    if (older) WriteFile(output(), kOlder);
    std::unique_ptr<ResultFile> result;
    ASSERT_TRUE(FileSystem::Default().OpenResult("decrypted.txt", result).ok());
    EXPECT_EQ(Strays(), "");
    EXPECT_EQ(fs::exists(output()), older);
    ASSERT_TRUE(result->Begin().ok());
    const std::string made = Strays();
    EXPECT_EQ(made.rfind(".decrypted.txt.", 0), 0U) << made;
    const std::string text(1000, 'x');
    std::size_t done = 0;
    ASSERT_TRUE(result->Write(text.data(), text.size(), done).ok());
    result.reset();
    EXPECT_EQ(Strays(), "");
    if (older) {
      EXPECT_EQ(ReadFile(output()), kOlder);
    } else {
      EXPECT_FALSE(fs::exists(output()));
    }
  }
}

// A whole run whose second write fails, with no older result, leaves no
// result and no new file.
TEST_F(WindowsFileSystemTest, AFailedWriteOfAFirstResultLeavesNothing) {
  WriteFile(input(), Letters(2 * kBlockSize + 10));
  FaultyFileSystem files;
  files.FailStep(Step::kWrite, 1, FileStatus::Errno(Action::kWrite, ENOSPC));
  const Outcome outcome = RunHere(files);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "decrypt: cannot write decrypted.txt: No space left on device\n");
  EXPECT_FALSE(fs::exists(output()));
  EXPECT_EQ(Strays(), "");
}

// A run ended midway, killed or by Ctrl+C or SIGTERM, before its new file
// is put in place, leaves the folder as it found it: the new file was
// marked at its making to go with its last handle, which the end of the
// process closes.
TEST_F(WindowsFileSystemTest, ARunEndedMidwayLeavesTheFolderAsItFoundIt) {
  struct Case {
    const char* how;   // how the probe ends itself
    const char* step;  // just before which step
    bool older;        // whether an older result is there
    int status;        // the probe's exit status then
  };
  const Case cases[] = {
      {"terminate", "write", true, 9},  {"terminate", "write", false, 9},
      {"terminate", "commit", true, 9}, {"terminate", "commit", false, 9},
      {"sigterm", "commit", true, 3},   {"sigterm", "commit", false, 3},
      {"sigint", "write", true, 3},     {"sigint", "commit", false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " before " + c.step +
                 (c.older ? ", over an older result" : ", a first result"));
    Clear();
    WriteFile(input(), "ab cd");
    if (c.older) WriteFile(output(), kOlder);
    Launch launch;
    launch.program = DECRYPT_ENDING_PROBE;
    launch.args = {c.how, c.step};
    const Outcome outcome = Run(launch);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    if (c.older) {
      EXPECT_EQ(ReadFile(output()), kOlder);
    } else {
      EXPECT_FALSE(fs::exists(output()));
    }
    EXPECT_EQ(Strays(), "");
  }
}

// The attributes kept are the older result's as they are at Keep, not at
// the open: set or cleared while the run writes, they are what the new
// result gets.
TEST_F(WindowsFileSystemTest, TheAttributesKeptAreThoseAtKeep) {
  for (const bool hidden_at_keep : {true, false}) {
    SCOPED_TRACE(hidden_at_keep ? "hidden meanwhile" : "shown meanwhile");
    Clear();
    WriteFile(input(), "ab cd");
    WriteFile(output(), kOlder);
    const std::wstring name = output().wstring();
    if (!hidden_at_keep) {
      ASSERT_NE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
    }
    FaultyFileSystem files;
    files.BeforeStep(Step::kKeep, [&] {
      SetFileAttributesW(name.c_str(), hidden_at_keep ? FILE_ATTRIBUTE_HIDDEN
                                                      : FILE_ATTRIBUTE_NORMAL);
    });
    const Outcome outcome = RunHere(files);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(ReadFile(output()), "badc");
    EXPECT_EQ(Hidden(output()), hidden_at_keep);
  }
}

// The access list kept is the older result's as it is at Keep, not at the
// open.
TEST_F(WindowsFileSystemTest, TheAccessListKeptIsThatAtKeep) {
  WriteFile(input(), "ab cd");
  WriteFile(output(), kOlder);
  const std::string at_open = ListOf(output());
  ASSERT_NE(at_open, "");
  std::string at_keep;
  FaultyFileSystem files;
  files.BeforeStep(Step::kKeep, [&] {
    if (GiveList(output(), kOpenToAll)) at_keep = ListOf(output());
  });
  const Outcome outcome = RunHere(files);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  ASSERT_NE(at_keep, "") << "the older result's access list was not changed";
  ASSERT_NE(at_keep, at_open);
  EXPECT_EQ(ListOf(output()), at_keep);
  EXPECT_EQ(ReadFile(output()), "badc");
}

// The user this test runs as, as an access list in text names it.
std::string UserSid() {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
    return "";
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint64_t> user(size / sizeof(std::uint64_t) + 1);
  std::string text;
  LPSTR sid = nullptr;
  if (GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0 &&
      ConvertSidToStringSidA(
          reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid) != 0) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

// A new file that replaces an older result is its runner's alone while it
// is written, whatever the folder gives a new file, until Keep gives it the
// older one's access list. Windows itself opens no file marked for
// deletion, so there the list cannot be read while the file is written;
// wine can.
TEST_F(WindowsFileSystemTest, ANewFileIsItsRunnersAloneUntilKeep) {
  WriteFile(input(), "ab cd");
  WriteFile(output(), kOlder);
  ASSERT_TRUE(GiveList(output(), kOpenToAll));
  const std::string older = ListOf(output());
  std::string while_written;
  FaultyFileSystem files;
  files.BeforeStep(Step::kKeep, [&] {
    const std::string made = Strays();
    if (!made.empty()) {
      while_written = ListOf(dir_ / made.substr(0, made.size() - 1));
    }
  });
  const Outcome outcome = RunHere(files);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(ListOf(output()), older);
  if (while_written.empty()) {
    GTEST_SKIP() << "this system opens no file marked for deletion, to read "
                    "its access list while it is written";
  }
  // Each entry lets this user (or SYSTEM, as wine adds) in, and no one else.
  const std::string user = ";;;" + UserSid() + ")";
  EXPECT_NE(while_written.find(user), std::string::npos) << while_written;
  for (std::size_t at = while_written.find('('); at != std::string::npos;
       at = while_written.find('(', at + 1)) {
    const std::string entry =
        while_written.substr(at, while_written.find(')', at) + 1 - at);
    EXPECT_TRUE(entry.rfind("(A;", 0) == 0 &&
                (entry.ends_with(user) || entry.ends_with(";;;SY)")))
        << while_written;
  }
}

// A file put at the result's name since Keep, with another access list
// than the older result's, is not replaced: the run says so and leaves it.
TEST_F(WindowsFileSystemTest, AnotherFileNotLikeTheOlderIsNotReplaced) {
  WriteFile(input(), "ab cd");
  WriteFile(output(), kOlder);
  bool put = false;
  FaultyFileSystem files;
  files.BeforeStep(Step::kCommit, [&] {
    WriteFile(dir_ / "other", "not a run's result");
    put =
        GiveList(dir_ / "other", kOpenToAll) &&
        MoveFileExW(L"other", L"decrypted.txt", MOVEFILE_REPLACE_EXISTING) != 0;
  });
  const Outcome outcome = RunHere(files);
  ASSERT_TRUE(put);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "decrypt: cannot replace decrypted.txt: its path names another "
            "file than the one opened\n");
  EXPECT_EQ(ReadFile(output()), "not a run's result");
  EXPECT_EQ(Strays(), "");
}

// A file that another program made under the name the new file would have
// had is left alone: the new file takes another name.
TEST_F(WindowsFileSystemTest, AFileOfTheNewFilesNameIsNeverOverwritten) {
  WriteFile(input(), "ab cd");
  WriteFile(output(), kOlder);
  std::string taken;
  FaultyFileSystem files;
  files.BeforeCall("create", [&](const std::string& name) {
    taken = name;
    WriteFile(dir_ / name, "not the program's");
  });
  const Outcome outcome = RunHere(files);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(ReadFile(output()), "badc");
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(Strays(), taken + " ");
  EXPECT_EQ(ReadFile(dir_ / taken), "not the program's");
}

// A first result is renamed in without replacing anything: a file put at
// its name just before the rename (as another run's result) is looked at
// again, as the open would look at it, and its attributes (here: hidden)
// kept before the new result replaces it.
TEST_F(WindowsFileSystemTest, AFileAtTheNameJustBeforeAFirstResultIsTaken) {
  WriteFile(input(), "ab cd");
  FaultyFileSystem files;
  files.BeforeCall("rename", [this](const std::string&) {
    WriteFile(output(), "another run's result");
    SetFileAttributesW(output().wstring().c_str(), FILE_ATTRIBUTE_HIDDEN);
  });
  const Outcome outcome = RunHere(files);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "badc\n");
  EXPECT_EQ(files.CallsOf("rename"), 2);
  EXPECT_EQ(ReadFile(output()), "badc");
  EXPECT_TRUE(Hidden(output()));
  EXPECT_EQ(Strays(), "");
}

// Two runs at once in one folder both succeed and each shows its own
// result; the last to commit wins. The other run here runs whole just
// before this one's commit.
TEST_F(WindowsFileSystemTest, RunsAtOnceBothSucceedAndTheLastToCommitWins) {
  for (const bool older : {true, false}) {
    SCOPED_TRACE(older ? "over an older result" : "a first result");
    Clear();
    WriteFile(input(), "ab cd");
    if (older) WriteFile(output(), kOlder);
    int other_status = -1;
    std::ostringstream other_out;
    std::ostringstream other_err;
    FaultyFileSystem files;
    files.BeforeStep(Step::kCommit, [&] {
      WriteFile(input(), "12 34");
      other_status = RunDecryption(other_out, other_err);
    });
    const Outcome outcome = RunHere(files);
    EXPECT_EQ(other_status, 0) << other_err.str();
    EXPECT_EQ(other_out.str(), "2143\n");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "badc\n");
    EXPECT_EQ(ReadFile(output()), "badc");
    EXPECT_EQ(Strays(), "");
  }
}

// Whether another handle of the file at path could lock it now: false
// while a run holds its lock.
bool Lockable(const fs::path& path) {
  const HANDLE file =
      CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED whole{};
  const bool locked =
      LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                 MAXDWORD, MAXDWORD, &whole) != 0;
  CloseHandle(file);  // lets the lock go
  return locked;
}

// A run that writes its result in place holds a lock on it from before its
// first write until its read-back ends, and lets it go then.
TEST_F(WindowsFileSystemTest, WritingInPlaceHoldsALockUntilTheReadBackEnds) {
  WriteFile(input(), "ab cd");
  WriteFile(output(), kOlder);
  ASSERT_TRUE(Lockable(output()));
  std::vector<std::string> free_at;
  FaultyFileSystem files;
  files.FailCall("create", 0, ERROR_ACCESS_DENIED);
  for (const auto& [step, name] :
       {std::pair{Step::kWrite, "the first write"},
        std::pair{Step::kCommit, "the commit"},
        std::pair{Step::kReadBack, "the read-back"}}) {
    files.BeforeStep(step, [this, &free_at, name = std::string(name)] {
      if (Lockable(output())) free_at.push_back(name);
    });
  }
  const Outcome outcome = RunHere(files);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "badc\n");
  EXPECT_TRUE(free_at.empty()) << "not locked before " << free_at.front();
  EXPECT_TRUE(Lockable(output()));
  EXPECT_EQ(ReadFile(output()), "badc");
}

// Runs that write one result in place take turns: the second waits for the
// first's lock until the first has read its result back, so each shows its
// own result and the file is the second's, whole. The first waits, holding
// the lock, until the second has come to take it (or, were there no lock,
// has run to its end).
TEST_F(WindowsFileSystemTest, RunsWritingInPlaceTakeTurns) {
  WriteFile(input(), "ab cd");
  WriteFile(output(), kOlder);
  std::mutex mutex;
  std::condition_variable changed;
  bool second_at_lock = false;
  bool second_done = false;
  FaultyFileSystem second;
  second.FailCall("create", 0, ERROR_ACCESS_DENIED);
  second.BeforeCall("lock", [&](const std::string&) {
    const std::lock_guard<std::mutex> hold(mutex);
    second_at_lock = true;
    changed.notify_all();
  });
  int second_status = -1;
  std::ostringstream second_out;
  std::ostringstream second_err;
  std::thread other;
  FaultyFileSystem first;
  first.FailCall("create", 0, ERROR_ACCESS_DENIED);
  first.BeforeStep(Step::kWrite, [&] {
    WriteFile(input(), "12 34 56");
    other = std::thread([&] {
      second_status = RunDecryption(second, second_out, second_err);
      const std::lock_guard<std::mutex> hold(mutex);
      second_done = true;
      changed.notify_all();
    });
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return second_at_lock || second_done; });
  });
  const Outcome outcome = RunHere(first);
  if (other.joinable()) other.join();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "badc\n");
  EXPECT_EQ(second_status, 0) << second_err.str();
  EXPECT_EQ(second_out.str(), "214365\n");
  EXPECT_EQ(ReadFile(output()), "214365");
  EXPECT_EQ(Strays(), "");
}

// The system's calls, but for the first `refusals` renames, which fail with
// Windows' code `error`.
class RefusedRenames : public CallFaults {
 public:
  RefusedRenames(DWORD error, int refusals)
      : error_(error), refusals_(refusals) {}

  int Before(const char* call, const std::string& /*name*/) override {
    if (std::strcmp(call, "rename") != 0 || ++tries_ > refusals_) return 0;
    return static_cast<int>(error_);
  }

  int tries() const { return tries_; }

 private:
  DWORD error_;    // what a refused rename fails with
  int refusals_;   // how many renames are refused
  int tries_ = 0;  // renames tried so far
};

// A rename refused because the result is held open elsewhere (access
// denied, sharing violation) is tried again, at most ten times in all, and
// any other failure ends the run at once; either way a result not replaced
// is left as it was, and no new file behind.
TEST_F(WindowsFileSystemTest, ARenameRefusedWhileTheResultIsHeldIsTriedAgain) {
  struct Case {
    const char* name;
    DWORD error;
    int refusals;
    bool older;
    bool replaced;
    int tries;
  };
  const Case cases[] = {
      {"held a moment", ERROR_SHARING_VIOLATION, 2, true, true, 3},
      {"denied a moment", ERROR_ACCESS_DENIED, 9, true, true, 10},
      {"held throughout", ERROR_SHARING_VIOLATION, 100, true, false, 10},
      {"held throughout, a first result", ERROR_ACCESS_DENIED, 100, false,
       false, 10},
      {"another failure", ERROR_WRITE_FAULT, 1, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    WriteFile(input(), "ab cd");
    if (c.older) WriteFile(output(), kOlder);
    RefusedRenames refused(c.error, c.refusals);
    const std::unique_ptr<FileSystem> files = SystemFileSystemWith(refused);
    const Outcome outcome = RunHere(*files);
    EXPECT_EQ(refused.tries(), c.tries);
    if (c.replaced) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(ReadFile(output()), "badc");
    } else {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err, "decrypt: cannot replace decrypted.txt: " +
                                 WindowsWords(c.error) + "\n");
      if (c.older) {
        EXPECT_EQ(ReadFile(output()), kOlder);
      } else {
        EXPECT_FALSE(fs::exists(output()));
      }
    }
    EXPECT_EQ(Strays(), "");
  }
}

}  // namespace
}  // namespace decrypt
