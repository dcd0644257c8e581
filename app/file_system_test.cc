// Tests what every FileSystem shares: the names of the kinds of call, the
// words for why a call failed and the predicates on them, and the tries for
// a free new name.

#include "app/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <system_error>

#include "app/new_file_name.h"

namespace decrypt {
namespace {

TEST(FileStatusTest, SaysWhyInTheSystemsWords) {
  const FileStatus full = FileStatus::Errno(FileCall::kWrite, ENOSPC);
  EXPECT_FALSE(full.ok());
  EXPECT_EQ(full.call(), FileCall::kWrite);
  EXPECT_TRUE(full.Is(std::errc::no_space_on_device));
  EXPECT_EQ(full.Reason(), "No space left on device");
  // A failure the system gave no code for is still a failure.
  const FileStatus unknown = UnknownFailure(FileCall::kWrite);
  EXPECT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.call(), FileCall::kWrite);
  EXPECT_EQ(unknown.Reason(), "unknown error");
  EXPECT_FALSE(unknown.Is(std::errc::io_error));
  EXPECT_TRUE(FileStatus().ok());
  EXPECT_EQ(FileStatus().Reason(), "unknown error");
}

TEST(FileStatusTest, NotPermittedAndMayNotGiveTellRefusalsFromFailures) {
  struct Case {
    int error;
    bool not_permitted;
    bool may_not_give;
  };
  const Case cases[] = {
      {EPERM, true, true},   {EACCES, true, true},
      {EINVAL, false, true},  // an id the user namespace does not map
      {EIO, false, false},   {EROFS, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const FileStatus status = FileStatus::Errno(FileCall::kChown, c.error);
    EXPECT_EQ(NotPermitted(status), c.not_permitted);
    EXPECT_EQ(MayNotGive(status), c.may_not_give);
  }
  EXPECT_FALSE(NotPermitted(FileStatus()));
  EXPECT_FALSE(MayNotGive(UnknownFailure(FileCall::kChown)));
}

TEST(FileCallNameTest, EachKindHasTheNameTestsGiveIt) {
  const std::pair<FileCall, std::string> names[] = {
      {FileCall::kOpen, "open"},        {FileCall::kFolder, "folder"},
      {FileCall::kCreate, "create"},    {FileCall::kUnnamed, "tmpfile"},
      {FileCall::kOwnFiles, "proc"},    {FileCall::kRead, "read"},
      {FileCall::kWrite, "write"},      {FileCall::kSeek, "seek"},
      {FileCall::kStat, "stat"},        {FileCall::kTruncate, "truncate"},
      {FileCall::kChown, "chown"},      {FileCall::kChmod, "chmod"},
      {FileCall::kAccessList, "xattr"}, {FileCall::kReadAccessList, "getxattr"},
      {FileCall::kLink, "link"},        {FileCall::kRename, "rename"},
      {FileCall::kRemove, "remove"},    {FileCall::kClose, "close"},
      {FileCall::kDuplicate, "dup"},
  };
  for (const auto& [kind, name] : names) EXPECT_EQ(FileCallName(kind), name);
}

// The names WithNewName tried, and how many tries it made.
struct Tries {
  std::set<std::string> names;
  int count = 0;
};

TEST(WithNewNameTest, TriesFreshNamesUntilOneIsFree) {
  Tries tries;
  std::string name = "before";
  const FileStatus made =
      WithNewName("decrypted.txt", name, [&tries](const std::string& fresh) {
        tries.names.insert(fresh);
        return ++tries.count < 3 ? FileStatus::Errno(FileCall::kCreate, EEXIST)
                                 : FileStatus();
      });
  EXPECT_TRUE(made.ok());
  EXPECT_EQ(tries.count, 3);
  EXPECT_EQ(tries.names.size(), 3U);
  EXPECT_EQ(name.rfind(".decrypted.txt.", 0), 0U) << name;
  EXPECT_EQ(tries.names.count(name), 1U);
}

TEST(WithNewNameTest, GivesUpAfterItsTriesOrAtAnotherFailure) {
  struct Case {
    const char* name;
    int error;
    int tries;
  };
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
          return FileStatus::Errno(FileCall::kCreate, c.error);
        });
    EXPECT_EQ(made.error(), std::error_code(c.error, std::generic_category()));
    EXPECT_EQ(count, c.tries);
    EXPECT_EQ(name, "before");
  }
}

}  // namespace
}  // namespace decrypt
