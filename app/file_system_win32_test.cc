// Tests the Windows FileSystem's own calls (file_system-win32.cc) on real
// files: the result's open and its words, the held folder's listing, the
// exclusive new file, the access list carried from one file to another,
// the rename into a held folder and removal on close. Windows only (under
// wine in CI).

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "app/file_system.h"
#include "app/testing/process_test_support.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

class WindowsFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("file_system_win32_test." + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    ASSERT_TRUE(files_.OpenFolder(root_.wstring(), folder_).ok());
  }
  void TearDown() override {
    files_.Close(folder_);
    fs::remove_all(root_);
  }

  FileSystem& files_ = FileSystem::Default();
  fs::path root_;              // a fresh folder, removed after
  Handle folder_ = kNoHandle;  // root_, held
};

// The result is opened, made where missing, as the C runtime opens it, and
// its failures are worded as the C runtime's.
TEST_F(WindowsFileSystemTest, TheResultIsOpenedAsTheCRuntimeOpensIt) {
  const std::string made = (root_ / "result").string();
  Handle file = kNoHandle;
  ASSERT_TRUE(files_.OpenResult(made, file).ok());
  FileInfo info;
  ASSERT_TRUE(files_.Describe(file, info).ok());
  EXPECT_TRUE(info.regular);
  std::wstring path;
  ASSERT_TRUE(files_.FinalPath(file, path).ok());
  EXPECT_EQ(fs::path(path).filename(), "result");
  EXPECT_TRUE(files_.Close(file).ok());
  EXPECT_EQ(file, kNoHandle);
  EXPECT_TRUE(fs::is_regular_file(made));

  const FileStatus missing =
      files_.OpenResult((root_ / "no folder" / "result").string(), file);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.call(), FileCall::kOpen);
  EXPECT_EQ(missing.Reason(), std::generic_category().message(ENOENT));
}

// The listing finds a file under its name in any case, with the id its
// handle gives, and says so of a name it does not list.
TEST_F(WindowsFileSystemTest, TheHeldFolderListsItsFilesById) {
  WriteFile(root_ / "Result.txt", "older");
  Handle file = kNoHandle;
  ASSERT_TRUE(files_.OpenResult((root_ / "Result.txt").string(), file).ok());
  FileInfo info;
  ASSERT_TRUE(files_.Describe(file, info).ok());
  files_.Close(file);
  FolderEntry entry;
  ASSERT_TRUE(files_.FindInFolder(folder_, L"result.TXT", entry).ok());
  EXPECT_TRUE(entry.found);
  EXPECT_EQ(entry.id, info.id);
  EXPECT_EQ(entry.attributes & FILE_ATTRIBUTE_DIRECTORY, 0U);
  ASSERT_TRUE(files_.FindInFolder(folder_, L"missing", entry).ok());
  EXPECT_FALSE(entry.found);
}

// A new file is made exclusively: a name taken fails as file_exists, as
// the tries for a free name need, with Windows' own code.
TEST_F(WindowsFileSystemTest, ANewFileIsMadeExclusively) {
  Handle file = kNoHandle;
  ASSERT_TRUE(files_.CreateIn(folder_, ".result.1", file).ok());
  Handle again = kNoHandle;
  const FileStatus taken = files_.CreateIn(folder_, ".result.1", again);
  EXPECT_EQ(again, kNoHandle);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.call(), FileCall::kCreate);
  EXPECT_TRUE(taken.Is(std::errc::file_exists));
  EXPECT_EQ(taken.error().category(), std::system_category());
  files_.Close(file);
}

// The input is read as the C runtime reads text: a Ctrl+Z ends it, for
// every read after too.
TEST_F(WindowsFileSystemTest, ACtrlZEndsWhatIsRead) {
  WriteFile(root_ / "input", std::string("ab\x1A") + "cd");
  Handle file = kNoHandle;
  ASSERT_TRUE(files_.OpenToRead((root_ / "input").string(), file).ok());
  char got[8] = {};
  std::size_t n = 0;
  ASSERT_TRUE(files_.Read(file, got, sizeof(got), n).ok());
  EXPECT_EQ(std::string(got, n), "ab");
  for (int again = 0; again < 2; ++again) {
    ASSERT_TRUE(files_.Read(file, got, sizeof(got), n).ok());
    EXPECT_EQ(n, 0U);
  }
  // Read back, the result's bytes are all there.
  ASSERT_TRUE(files_.ReadAt(file, got, sizeof(got), 0, n).ok());
  EXPECT_EQ(std::string(got, n), std::string("ab\x1A") + "cd");
  files_.Close(file);
}

// What is written can be cut to size and read back from any offset.
TEST_F(WindowsFileSystemTest, WrittenTextIsCutAndReadBack) {
  Handle file = kNoHandle;
  ASSERT_TRUE(files_.CreateIn(folder_, "text", file).ok());
  std::size_t done = 0;
  ASSERT_TRUE(files_.Write(file, "abcdef", 6, done).ok());
  EXPECT_EQ(done, 6U);
  ASSERT_TRUE(files_.Truncate(file, 4).ok());
  char got[8] = {};
  std::size_t n = 0;
  ASSERT_TRUE(files_.ReadAt(file, got, sizeof(got), 1, n).ok());
  EXPECT_EQ(std::string(got, n), "bcd");
  ASSERT_TRUE(files_.ReadAt(file, got, sizeof(got), 4, n).ok());
  EXPECT_EQ(n, 0U);
  files_.Close(file);
}

// The new file takes the older one's access list and attributes, then
// the older one's place, by the held folder's handle, whatever the working
// folder; a file marked to be removed goes once closed.
TEST_F(WindowsFileSystemTest, TheNewFileTakesTheOlderOnesListAndPlace) {
  WriteFile(root_ / "result", "older");
  Handle older = kNoHandle;
  ASSERT_TRUE(files_.OpenResult((root_ / "result").string(), older).ok());
  std::string list;
  ASSERT_TRUE(files_.ReadSecurity(older, list).ok());
  EXPECT_FALSE(list.empty());
  files_.Close(older);

  Handle made = kNoHandle;
  ASSERT_TRUE(files_.CreateIn(folder_, ".result.2", made).ok());
  std::size_t done = 0;
  ASSERT_TRUE(files_.Write(made, "new", 3, done).ok());
  EXPECT_TRUE(files_.SetAttributes(made, FILE_ATTRIBUTE_ARCHIVE).ok());
  Handle mover = kNoHandle;
  const FileStatus reopened = files_.Reopen(made, DELETE, mover);
  ASSERT_TRUE(reopened.ok());
  EXPECT_TRUE(files_.GiveSecurity(made, list).ok());
  files_.Close(made);
  const fs::path was = fs::current_path();
  fs::current_path(fs::temp_directory_path());
  const FileStatus renamed = files_.RenameInto(mover, folder_, L"result");
  fs::current_path(was);
  files_.Close(mover);
  ASSERT_TRUE(renamed.ok()) << renamed.Reason();
  EXPECT_EQ(ReadFile(root_ / "result"), "new");
  EXPECT_FALSE(fs::exists(root_ / ".result.2"));

  Handle doomed = kNoHandle;
  ASSERT_TRUE(files_.CreateIn(folder_, ".result.3", doomed).ok());
  EXPECT_TRUE(files_.RemoveOnClose(doomed).ok());
  files_.Close(doomed);
  EXPECT_FALSE(fs::exists(root_ / ".result.3"));
}

// A folder in the result's place is no regular file, and a rename onto it
// fails with Windows' own reason.
TEST_F(WindowsFileSystemTest, AFolderIsNeitherRegularNorReplaced) {
  fs::create_directory(root_ / "result");
  bool exists = false;
  bool regular = true;
  ASSERT_TRUE(files_.LookUp((root_ / "result").string(), exists, regular).ok());
  EXPECT_TRUE(exists);
  EXPECT_FALSE(regular);
  Handle made = kNoHandle;
  ASSERT_TRUE(files_.CreateIn(folder_, ".result.4", made).ok());
  const FileStatus renamed = files_.RenameInto(made, folder_, L"result");
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.call(), FileCall::kRename);
  EXPECT_EQ(renamed.error().category(), std::system_category());
  EXPECT_TRUE(files_.RemoveOnClose(made).ok());
  files_.Close(made);
  EXPECT_TRUE(fs::is_directory(root_ / "result"));
}

// The calls only POSIX makes fail as not supported, naming their kind.
TEST_F(WindowsFileSystemTest, PosixCallsAreNotSupported) {
  Handle file = kNoHandle;
  const FileStatus unnamed = files_.CreateUnnamedIn(folder_, file);
  EXPECT_EQ(file, kNoHandle);
  ASSERT_FALSE(unnamed.ok());
  EXPECT_EQ(unnamed.call(), FileCall::kUnnamed);
  EXPECT_TRUE(unnamed.Is(std::errc::not_supported));
}

}  // namespace
}  // namespace decrypt
