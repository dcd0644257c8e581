// Tests the rule for files of others in shared sticky folders.

#include "app/sticky_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace decrypt {
namespace {

TEST(StickyFolderTest, RefusesOnlyOthersFilesInSharedStickyFolders) {
  constexpr uid_t kFolderOwner = 0;
  constexpr uid_t kRunner = 1000;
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
    FileInfo folder;
    folder.mode = S_IFDIR | c.folder_mode;
    folder.owner = kFolderOwner;
    FileInfo file;
    file.mode = S_IFREG | 0666;
    file.owner = c.file_owner;
    file.regular = true;
    EXPECT_EQ(StickyFolderRefuses(c.level, folder, file, kRunner), c.refused);
  }
}

}  // namespace
}  // namespace decrypt
