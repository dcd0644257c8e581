// Tests what every FileSystem shares: the words of a failed step's report,
// and the tries for a free new name.

#include "app/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <system_error>

#include "app/new_file_name.h"

namespace decrypt {
namespace {

// A status built from an errno code keeps the action it failed at and matches that code's
// std::errc, and its Reason gives the system's own message for the code; a default-made status
// counts as ok.
TEST(FileStatusTest, SaysWhatFailedAndWhy) {
  const FileStatus full = FileStatus::Errno(Action::kWrite, ENOSPC);
  EXPECT_FALSE(full.ok());
  EXPECT_EQ(full.action(), Action::kWrite);
  EXPECT_TRUE(full.Is(std::errc::no_space_on_device));
  EXPECT_EQ(full.Reason(), "No space left on device");
  EXPECT_TRUE(FileStatus().ok());
  // A status built from a ResultError carries the program's own words instead of a system message,
  // and it matches no std::errc here, not even io_error.
  const FileStatus changed =
      FileStatus::Because(Action::kReplace, ResultError::kPathChanged);
  EXPECT_FALSE(changed.ok());
  EXPECT_EQ(changed.Reason(),
            "its path names another file than the one opened");
  EXPECT_FALSE(changed.Is(std::errc::io_error));
}

TEST(FileStatusTest, EachActionAndReasonHasItsWords) {
  // kReadInput has no words of its own, so a report for it begins with the reason alone.
  const std::pair<Action, std::string> actions[] = {
      {Action::kReadInput, ""},
      {Action::kOpen, "cannot open"},
      {Action::kWrite, "cannot write"},
      {Action::kKeepOwner, "cannot keep the owner of"},
      {Action::kKeepBits, "cannot set the permission bits of"},
      {Action::kKeepAccessList, "cannot keep the access list of"},
      {Action::kKeepAttributes, "cannot keep the attributes of"},
      {Action::kReplace, "cannot replace"},
      {Action::kTruncate, "cannot truncate"},
      {Action::kReadBack, "cannot read back"},
  };
  for (const auto& [action, words] : actions) {
    EXPECT_EQ(ActionWords(action), words);
  }
  const std::pair<ResultError, std::string> reasons[] = {
      {ResultError::kNotRegular, "not a regular file"},
      {ResultError::kPathNamesLink,
       "its path names another file than the one opened (a symbolic link)"},
      {ResultError::kPathNamesFolder,
       "its path names another file than the one opened (a folder)"},
      {ResultError::kPathNamesSpecial,
       "its path names another file than the one opened (a pipe, socket or "
       "device)"},
      {ResultError::kNoLongerNamed,
       "its path no longer names the file written"},
      {ResultError::kUnmappedIds,
       "it names a user or group that this system does not map"},
  };
  // Every reason is checked under kOpen only, since Because needs some action to build the status.
  for (const auto& [reason, words] : reasons) {
    EXPECT_EQ(FileStatus::Because(Action::kOpen, reason).Reason(), words);
  }
}

// The names WithNewName tried, and how many tries it made.
struct Tries {
  // A set, so a name tried twice would count once and the size would fall below the count.
  std::set<std::string> names;
  int count = 0;
};

TEST(WithNewNameTest, TriesFreshNamesUntilOneIsFree) {
  Tries tries;
  std::string name = "before";
  const FileStatus made =
      WithNewName("decrypted.txt", name, [&tries](const std::string& fresh) {
        tries.names.insert(fresh);
        // The make fails for tries 1 and 2 (1 < 3 and 2 < 3) and succeeds on the third, when the
        // count reaches 3.
        return ++tries.count < 3 ? FileStatus::Errno(Action::kWrite, EEXIST)
                                 : FileStatus();
      });
  EXPECT_TRUE(made.ok());
  EXPECT_EQ(tries.count, 3);
  // Three distinct names for three tries means each try drew a fresh name.
  EXPECT_EQ(tries.names.size(), 3U);
  // With no folder in the base, the name starts with "." and then the base name and a dot, as in
  // ".decrypted.txt.123".
  EXPECT_EQ(name.rfind(".decrypted.txt.", 0), 0U) << name;
  // The name handed back is the one whose try succeeded, not just any name tried.
  EXPECT_EQ(tries.names.count(name), 1U);
}

TEST(WithNewNameTest, GivesUpAfterItsTriesOrAtAnotherFailure) {
  struct Case {
    const char* name;
    int error;
    int tries;
  };
  // Only EEXIST keeps WithNewName trying, up to kNewNameAttempts; any other error stops it after
  // the first try.
  const Case cases[] = {
      {"every name taken", EEXIST, kNewNameAttempts},
      {"a full disk", ENOSPC, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int count = 0;
    std::string name = "before";
    const FileStatus made =
        WithNewName("decrypted.txt", name, [&](const std::string&) {
          ++count;
          return FileStatus::Errno(Action::kWrite, c.error);
        });
    // The last try's errno code comes back, in the generic category.
    EXPECT_EQ(made.error(), std::error_code(c.error, std::generic_category()));
    EXPECT_EQ(count, c.tries);
    // A failed make leaves the caller's name as it was.
    EXPECT_EQ(name, "before");
  }
}

}  // namespace
}  // namespace decrypt
