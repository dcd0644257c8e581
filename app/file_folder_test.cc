// Tests FileFolder's walk: where each kind of path leads, through links of
// every kind, and how it fails.

#include "app/file_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder made by mkdtemp and removed whole in TearDown, so links and files
// from one test never reach another.
class FileFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "file_folder_test.XXXXXX").string();
    // mkdtemp writes the random suffix over the XXXXXX in pattern's own buffer, so pattern then
    // names the folder made.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;  // a fresh folder, removed after
};

// Whether the folder open as fd is the one at path.
bool IsFolder(int fd, const fs::path& path) {
  struct stat held {};
  struct stat there {};
  // Device and inode are compared, so a folder reached through a link or "..", rather than by this
  // path, still counts as the same one.
  return fstat(fd, &held) == 0 && stat(path.c_str(), &there) == 0 &&
         held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

TEST_F(FileFolderTest, EachPathLeadsToItsFileInItsFolder) {
  fs::create_directories(root_ / "a" / "b");
  fs::create_directories(root_ / "c");
  std::ofstream(root_ / "a" / "file") << "x";
  fs::create_symlink("a/file", root_ / "relative");
  fs::create_symlink(root_ / "a" / "file", root_ / "absolute");
  fs::create_symlink("a/missing", root_ / "dangling");
  // Read from a/b, "../../c/last" climbs to root_ and names c/last, which is never made: "chain"
  // reaches it through two links and ends at a missing name.
  fs::create_symlink("../../c/last", root_ / "a" / "b" / "hop");
  fs::create_symlink("a/b/hop", root_ / "chain");
  fs::create_symlink("a", root_ / "to-a");
  // Read from a: "b" then ".." comes back to a, the second ".." reaches root_, then "a/./file"
  // gives folder a and name file.
  fs::create_symlink("b/../../a/./file", root_ / "a" / "dots");
  struct Case {
    const char* path;    // under root_
    const char* folder;  // where it leads, under root_
    const char* base;    // the name there
  };
  const Case cases[] = {
      {"a/file", "a", "file"},
      {"relative", "a", "file"},
      {"absolute", "a", "file"},
      {"dangling", "a", "missing"},
      {"chain", "c", "last"},
      {"to-a/file", "a", "file"},
      {"to-a/../a//./file", "a", "file"},
      {"a/dots", "a", "file"},
      {"a/new", "a", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileFolder folder;
    ASSERT_TRUE(folder.Reach((root_ / c.path).string())) << errno;
    EXPECT_TRUE(IsFolder(folder.fd(), root_ / c.folder));
    EXPECT_EQ(folder.base(), c.base);
    // The entry found is the file itself, never a link; none where missing.
    struct stat file {};
    // stat follows links and fails where the name is missing ("dangling", "chain", "a/new"); Reach
    // must then report no entry.
    if (stat((root_ / c.folder / c.base).c_str(), &file) == 0) {
      ASSERT_NE(folder.entry(), nullptr);
      EXPECT_EQ(folder.entry()->st_ino, file.st_ino);
    } else {
      EXPECT_EQ(folder.entry(), nullptr);
    }
    // A fresh temporary folder carries neither attribute.
    EXPECT_FALSE(folder.KeepsItsEntries());
  }
}

TEST_F(FileFolderTest, PathsThatLeadToNoFileNameFail) {
  fs::create_directories(root_ / "a");
  std::ofstream(root_ / "a" / "file") << "x";
  fs::create_symlink("loop2", root_ / "loop1");
  fs::create_symlink("loop1", root_ / "loop2");
  fs::create_symlink("/", root_ / "top");
  struct Case {
    std::string path;
    int error;
  };
  // loop1 and loop2 name each other, so the walk passes 40 links and fails with ELOOP.
  const Case cases[] = {
      {(root_ / "loop1").string(), ELOOP},
      {(root_ / "nowhere" / "file").string(), ENOENT},
      {(root_ / "a" / "file" / "x").string(), ENOTDIR},
      {(root_ / "a" / "..").string(), EISDIR},
      {(root_ / "a" / ".").string(), EISDIR},
      {(root_ / "top").string(), EISDIR},
      {"", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileFolder folder;
    // Reset so that an errno left by an earlier case cannot match.
    errno = 0;
    EXPECT_FALSE(folder.Reach(c.path));
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(folder.fd(), -1);
  }
}

}  // namespace
}  // namespace decrypt
