// Tests RenameInFolder: the name is taken in the folder held, not from the
// working folder, an existing file there is replaced or, where asked, left
// with the rename refused, and a refusal is reported. Windows only.

#include "app/rename_in_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// A file's whole content.
std::string Content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class RenameInFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("rename_in_folder_test." + std::to_string(GetCurrentProcessId()));
    fs::create_directories(root_ / "held");
    fs::create_directories(root_ / "elsewhere");
    Write(root_ / "elsewhere" / "new", "new");
    file_ = CreateFileW((root_ / "elsewhere" / "new").c_str(), DELETE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
    folder_ = CreateFileW(
        (root_ / "held").c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
    ASSERT_NE(folder_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    LetGo();
    fs::remove_all(root_);
  }

  // Closes both handles: the C runtime opens no file that another handle
  // may delete.
  void LetGo() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (folder_ != INVALID_HANDLE_VALUE) CloseHandle(folder_);
    file_ = folder_ = INVALID_HANDLE_VALUE;
  }

  fs::path root_;                         // a fresh folder, removed after
  HANDLE file_ = INVALID_HANDLE_VALUE;    // root_/elsewhere/new, to move
  HANDLE folder_ = INVALID_HANDLE_VALUE;  // root_/held
};

// From a working folder that has a file of the same name, which stays.
TEST_F(RenameInFolderTest, TheNameIsTakenInTheHeldFolder) {
  Write(root_ / "held" / "result", "older");
  Write(root_ / "elsewhere" / "result", "not this one");
  const fs::path was = fs::current_path();
  fs::current_path(root_ / "elsewhere");
  const BOOL renamed = RenameInFolder(file_, folder_, L"result", TRUE);
  const DWORD error = GetLastError();
  fs::current_path(was);
  LetGo();
  ASSERT_NE(renamed, 0) << error;
  EXPECT_EQ(Content(root_ / "held" / "result"), "new");
  EXPECT_EQ(Content(root_ / "elsewhere" / "result"), "not this one");
  EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "new"));
}

// A folder of that name is not replaced: the file stays where it was.
TEST_F(RenameInFolderTest, AFolderOfThatNameIsRefused) {
  fs::create_directory(root_ / "held" / "result");
  EXPECT_EQ(RenameInFolder(file_, folder_, L"result", TRUE), 0);
  EXPECT_NE(GetLastError(), DWORD{0});
  LetGo();
  EXPECT_EQ(Content(root_ / "elsewhere" / "new"), "new");
  EXPECT_TRUE(fs::is_directory(root_ / "held" / "result"));
}

// Where asked not to replace, a name taken is refused as existing, and
// both files stay; a free name is taken.
TEST_F(RenameInFolderTest, ATakenNameIsRefusedWhereNothingIsReplaced) {
  Write(root_ / "held" / "result", "older");
  EXPECT_EQ(RenameInFolder(file_, folder_, L"result", FALSE), 0);
  const DWORD refused = GetLastError();
  const bool exists = refused == ERROR_ALREADY_EXISTS;
  EXPECT_TRUE(exists) << refused;
  const BOOL renamed = RenameInFolder(file_, folder_, L"free", FALSE);
  const DWORD error = GetLastError();
  LetGo();
  ASSERT_NE(renamed, 0) << error;
  EXPECT_EQ(Content(root_ / "held" / "result"), "older");
  EXPECT_EQ(Content(root_ / "held" / "free"), "new");
  EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "new"));
}

}  // namespace
}  // namespace decrypt
