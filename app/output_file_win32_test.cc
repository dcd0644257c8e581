// Tests what OutputFile does on Windows when the rename that puts the new
// result in place is refused (output_file-win32.cc): a refusal because the
// result is held open (access denied, sharing violation) is tried again,
// at most ten times in all, and any other failure ends the run at once;
// either way a result not replaced is left as it was, and no new file
// behind. Windows only (under wine in CI).

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "app/file_system.h"
#include "app/output_file.h"
#include "app/testing/faulty_file_system.h"
#include "app/testing/process_test_support.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// The system's calls, but for the first `refusals` renames into a folder,
// which fail with Windows' code `error`.
class RefusedRenames : public FaultyFileSystem {
 public:
  RefusedRenames(DWORD error, int refusals)
      : FaultyFileSystem(FileSystem::Default(), {}),
        error_(error),
        refusals_(refusals) {}

  FileStatus RenameInto(Handle file, Handle folder,
                        const std::wstring& name) override {
    if (++tries_ <= refusals_) {
      return {FileCall::kRename, std::error_code(static_cast<int>(error_),
                                                 std::system_category())};
    }
    return FaultyFileSystem::RenameInto(file, folder, name);
  }

  int tries() const { return tries_; }

 private:
  DWORD error_;    // what a refused rename fails with
  int refusals_;   // how many renames are refused
  int tries_ = 0;  // renames tried so far
};

TEST(OutputFileWin32Test, ARenameRefusedWhileTheResultIsHeldIsTriedAgain) {
  struct Case {
    const char* name;
    DWORD error;
    int refusals;
    bool replaced;
    int tries;
  };
  const Case cases[] = {
      {"held a moment", ERROR_SHARING_VIOLATION, 2, true, 3},
      {"denied a moment", ERROR_ACCESS_DENIED, 9, true, 10},
      {"held throughout", ERROR_SHARING_VIOLATION, 100, false, 10},
      {"another failure", ERROR_WRITE_FAULT, 1, false, 1},
  };
  const fs::path root =
      fs::temp_directory_path() /
      ("output_file_win32_test." + std::to_string(GetCurrentProcessId()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path result = root / "decrypted.txt";
    WriteFile(result, "older");
    RefusedRenames files(c.error, c.refusals);
    {
      OutputFile out(files, result.string());
      ASSERT_TRUE(out.Open().ok());
      ASSERT_TRUE(out.Begin().ok());
      ASSERT_TRUE(out.Write("new", 3).ok());
      const RunStatus committed = out.Commit();
      EXPECT_EQ(committed.ok(), c.replaced) << committed.Report();
      if (!c.replaced) {
        EXPECT_EQ(committed.Report().rfind(
                      "decrypt: cannot replace " + result.string() + ": ", 0),
                  0U)
            << committed.Report();
      }
    }
    EXPECT_EQ(files.tries(), c.tries);
    EXPECT_EQ(ReadFile(result), c.replaced ? "new" : "older");
    std::string names;
    for (const auto& entry : fs::directory_iterator(root)) {
      names += entry.path().filename().string() + " ";
    }
    EXPECT_EQ(names, "decrypted.txt ");
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace decrypt
