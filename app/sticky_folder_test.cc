// Tests the rule for files of others in shared sticky folders.

#include "app/sticky_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace decrypt {
namespace {

// Each case reaches a different early return of StickyFolderRefusesFile.
TEST(StickyFolderTest, RefusesOnlyOthersFilesInSharedStickyFolders) {
  constexpr uid_t kFolderOwner = 0;
  constexpr uid_t kRunner = 1000;
  // Three distinct user ids, so that the folder-owner check and the runner check are each tested
  // on their own.
  constexpr uid_t kOther = 2000;
  struct Case {
    const char* name;
    int level;
    mode_t folder_mode;
    uid_t file_owner;
    bool refused;
  };
  const Case cases[] = {
      {"another's file in /tmp", 1, 01777, kOther, true},
      {"the rule off", 0, 01777, kOther, false},
      {"not sticky", 2, 0777, kOther, false},
      {"the runner's own file", 1, 01777, kRunner, false},
      {"the folder owner's file", 1, 01777, kFolderOwner, false},
      {"writable by the group alone, level 1", 1, 01770, kOther, false},
      {"writable by the group alone, level 2", 2, 01770, kOther, true},
      {"sticky but writable by its owner alone", 2, 01755, kOther, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stat records are zeroed, so only the mode and owner set below reach the function.
    struct stat folder {};
    folder.st_mode = S_IFDIR | c.folder_mode;
    folder.st_uid = kFolderOwner;
    struct stat file {};
    file.st_mode = S_IFREG | 0666;
    file.st_uid = c.file_owner;
    EXPECT_EQ(StickyFolderRefusesFile(c.level, folder, file, kRunner),
              c.refused);
  }
}

// The link rule ignores group write and level 2: mode 01775 passes even with the rule on.
TEST(StickyFolderTest, FollowsOnlyTheRunnersOrTheOwnersLinks) {
  constexpr uid_t kFolderOwner = 0;
  constexpr uid_t kRunner = 1000;
  constexpr uid_t kOther = 2000;
  struct Case {
    const char* name;
    int level;
    mode_t folder_mode;
    uid_t link_owner;
    bool refused;
  };
  const Case cases[] = {
      {"another's link in /tmp", 1, 01777, kOther, true},
      {"the rule off", 0, 01777, kOther, false},
      {"not sticky", 1, 0777, kOther, false},
      {"sticky, writable by the group alone", 1, 01775, kOther, false},
      {"the runner's own link", 1, 01777, kRunner, false},
      {"the folder owner's link", 1, 01777, kFolderOwner, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat folder {};
    folder.st_mode = S_IFDIR | c.folder_mode;
    folder.st_uid = kFolderOwner;
    struct stat link {};
    link.st_mode = S_IFLNK | 0777;
    link.st_uid = c.link_owner;
    EXPECT_EQ(StickyFolderRefusesLink(c.level, folder, link, kRunner),
              c.refused);
  }
}

// A setting that cannot be read counts at the strictest level given, as a
// missing /proc must not open what the kernel would refuse.
TEST(StickyFolderTest, ASettingThatCannotBeReadTakesTheLevelGiven) {
  // A missing file fails at open, so the fallback passed in comes back unchanged.
  EXPECT_EQ(SettingLevel("/nonexistent/protected_regular", 2), 2);
  EXPECT_EQ(SettingLevel("/nonexistent/protected_symlinks", 1), 1);
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("sticky_folder_test." + std::to_string(getpid()));
  // A fallback of 7 is no real level, so a case that yields 7 can only have fallen back. Thus "2"
  // without a line end still parses to 2, while "" (nothing read) and "x" (no leading digit) both
  // fall back.
  for (const auto& [text, level] : {std::pair<const char*, int>{"0\n", 0},
                                    {"1\n", 1},
                                    {"2", 2},
                                    {"", 7},
                                    {"x", 7}}) {
    SCOPED_TRACE(text);
    // The temporary stream is flushed and closed at the end of this statement, before SettingLevel
    // opens the file.
    std::ofstream(file) << text;
    EXPECT_EQ(SettingLevel(file.c_str(), 7), level);
  }
  // Removed only once the loop is done, because every case rewrites the same file.
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace decrypt
