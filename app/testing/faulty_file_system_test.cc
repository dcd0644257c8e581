// Tests of FaultyFileSystem over the system's own calls, in a temporary
// folder: which calls a fault fails, when, and with what; how handles are
// matched to files by name; and the behaviours that are no failure.

#include "app/testing/faulty_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/testing/process_test_support.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

class FaultyFileSystemTest : public DecryptProcessTest {
 protected:
  // Opens the file `name` of dir_ for reading through files.
  static Handle OpenToRead(FileSystem& files, const fs::path& path) {
    Handle file = kNoHandle;
    EXPECT_TRUE(files.OpenToRead(path.string(), file).ok()) << path;
    return file;
  }

  // Reads one byte of file through files.
  static FileStatus ReadOne(FileSystem& files, Handle file) {
    char byte = 0;
    std::size_t got = 0;
    return files.Read(file, &byte, 1, got);
  }
};

TEST_F(FaultyFileSystemTest, AFaultFailsItsKindOnItsFileAfterN) {
  WriteFile(dir_ / "a.txt", "abcdef");
  WriteFile(dir_ / "b.txt", "abcdef");
  FaultyFileSystem files(FileSystem::Default(), {{"read", "a.txt", 2, EIO}});
  const Handle a = OpenToRead(files, dir_ / "a.txt");
  const Handle b = OpenToRead(files, dir_ / "b.txt");
  EXPECT_TRUE(ReadOne(files, a).ok());
  EXPECT_TRUE(ReadOne(files, b).ok());  // another file: not counted
  EXPECT_TRUE(ReadOne(files, a).ok());
  for (int i = 0; i < 2; ++i) {  // from then on, every one
    const FileStatus failed = ReadOne(files, a);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.call(), FileCall::kRead);
    EXPECT_TRUE(failed.Is(std::errc::io_error)) << failed.Reason();
  }
  EXPECT_TRUE(ReadOne(files, b).ok());
  Handle copy = a;
  EXPECT_TRUE(files.Close(copy).ok());
  copy = b;
  EXPECT_TRUE(files.Close(copy).ok());
}

TEST_F(FaultyFileSystemTest, AFailedCloseClosesAllTheSame) {
  WriteFile(dir_ / "a.txt", "abc");
  FaultyFileSystem files(FileSystem::Default(), {{"close", "", 0, ENOSPC}});
  Handle a = OpenToRead(files, dir_ / "a.txt");
  const FileStatus closed = files.Close(a);
  EXPECT_TRUE(closed.Is(std::errc::no_space_on_device)) << closed.Reason();
  EXPECT_EQ(a, kNoHandle);
}

TEST_F(FaultyFileSystemTest, ASecondFaultOfAnotherKindStandsAlone) {
  WriteFile(dir_ / "a.txt", "abc");
  FaultyFileSystem files(FileSystem::Default(), {{"open", "b.txt", 0, EACCES},
                                                 {"read", "a.txt", 0, EIO}});
  Handle b = kNoHandle;
  EXPECT_TRUE(files.OpenToRead((dir_ / "b.txt").string(), b)
                  .Is(std::errc::permission_denied));
  Handle a = OpenToRead(files, dir_ / "a.txt");
  EXPECT_TRUE(ReadOne(files, a).Is(std::errc::io_error));
  files.Close(a);
}

TEST_F(FaultyFileSystemTest, TheFolderChangesBeforeTheFirstCallOfItsKind) {
  WriteFile(dir_ / "a.txt", "abc");
  const fs::path was = fs::current_path();
  FaultyFileSystem files(FileSystem::Default(), {},
                         FolderChange{"read", root_});
  Handle a = OpenToRead(files, dir_ / "a.txt");
  EXPECT_EQ(fs::current_path(), was);
  EXPECT_TRUE(ReadOne(files, a).ok());
  EXPECT_EQ(fs::current_path(), root_);
  fs::current_path(was);
  EXPECT_TRUE(ReadOne(files, a).ok());
  EXPECT_EQ(fs::current_path(), was);  // once only
  files.Close(a);
}

#ifndef _WIN32
// The folder of dir_/name, reached through files; its base is name.
Handle FolderOf(FileSystem& files, const fs::path& path) {
  Handle folder = kNoHandle;
  std::string base;
  FileInfo entry;
  bool found = false;
  EXPECT_TRUE(
      files.ReachFolder(path.string(), folder, base, entry, found).ok());
  EXPECT_EQ(base, path.filename().string());
  return folder;
}

TEST_F(FaultyFileSystemTest, ANewFileIsMatchedAsItsResultAndShortWritesCut) {
  FaultyFileSystem files(FileSystem::Default(),
                         {{"short", "out.txt", 1, 0, 3}});
  Handle folder = FolderOf(files, dir_ / "out.txt");
  Handle made = kNoHandle;
  ASSERT_TRUE(files.CreateIn(folder, ".out.txt.12", made).ok());
  std::size_t done = 0;
  ASSERT_TRUE(files.Write(made, "0123456789", 10, done).ok());
  EXPECT_EQ(done, 10U);  // the first goes through
  ASSERT_TRUE(files.Write(made, "0123456789", 10, done).ok());
  EXPECT_EQ(done, 3U);
  ASSERT_TRUE(files.Write(made, "01", 2, done).ok());
  EXPECT_EQ(done, 2U);
  files.Close(made);
  EXPECT_EQ(ReadFile(dir_ / ".out.txt.12"), "012345678901201");
  files.Close(folder);
}

TEST_F(FaultyFileSystemTest, AReplacedFileIsNamedDeleted) {
  WriteFile(dir_ / "out.txt", "older");
  FaultyFileSystem files(FileSystem::Default(),
                         {{"read", "out.txt (deleted)", 0, EIO}});
  Handle folder = FolderOf(files, dir_ / "out.txt");
  Handle older = OpenToRead(files, dir_ / "out.txt");
  Handle made = kNoHandle;
  ASSERT_TRUE(files.CreateIn(folder, ".out.txt.5", made).ok());
  EXPECT_TRUE(ReadOne(files, older).ok());  // not yet replaced
  ASSERT_TRUE(files.RenameIn(folder, ".out.txt.5", "out.txt").ok());
  EXPECT_TRUE(ReadOne(files, older).Is(std::errc::io_error));
  char byte = 0;
  std::size_t got = 0;
  EXPECT_TRUE(files.ReadAt(made, &byte, 1, 0, got).ok());
  for (Handle* h : {&older, &made, &folder}) files.Close(*h);
}

TEST_F(FaultyFileSystemTest, AnOccupiedNameIsMadeJustBeforeTheCreate) {
  FaultyFileSystem files(FileSystem::Default(), {{"occupy", "out.txt", 1, 0}});
  Handle folder = FolderOf(files, dir_ / "out.txt");
  Handle made = kNoHandle;
  ASSERT_TRUE(files.CreateIn(folder, ".out.txt.1", made).ok());
  files.Close(made);
  EXPECT_TRUE(
      files.CreateIn(folder, ".out.txt.2", made).Is(std::errc::file_exists));
  EXPECT_EQ(ReadFile(dir_ / ".out.txt.2"), "not the program's");
  ASSERT_TRUE(files.CreateIn(folder, ".out.txt.3", made).ok());  // once
  files.Close(made);
  files.Close(folder);
}

TEST_F(FaultyFileSystemTest, MakingTheResultItselfIsAnOpenNotACreate) {
  FaultyFileSystem files(FileSystem::Default(), {{"create", "", 0, ENOSPC}});
  Handle folder = FolderOf(files, dir_ / "out.txt");
  Handle made = kNoHandle;
  ASSERT_TRUE(files.CreateResultIn(folder, "out.txt", made).ok());
  files.Close(made);
  EXPECT_TRUE(files.CreateIn(folder, ".out.txt.1", made)
                  .Is(std::errc::no_space_on_device));
  files.Close(folder);
}
#endif

TEST(IsNewFileOfTest, NamesTheRunsNewFilesForAFile) {
  struct Case {
    const char* name;
    const char* file;
    bool is;
  };
  const Case cases[] = {
      {".decrypted.txt.123", "decrypted.txt", true},
      {".decrypted.txt.123 (deleted)", "decrypted.txt", true},
      {".decrypted.txt.123", "", true},
      {"#decrypted.txt", "decrypted.txt", true},
      {"#", "decrypted.txt", true},
      {"#decrypt.txt", "decrypted.txt", false},
      {"decrypted.txt", "decrypted.txt", false},
      {".decrypted.txt.", "decrypted.txt", false},
      {".decrypted.txt.12a", "decrypted.txt", false},
      {".decrypt.txt.123", "decrypted.txt", false},
      {".xdecrypted.txt.123", "decrypted.txt", false},
      {"..123", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNewFileOf(c.name, c.file), c.is) << c.name << " of " << c.file;
  }
}

}  // namespace
}  // namespace decrypt
