// Runs the decrypt program as a process where it cannot make an unnamed new
// file (no /proc, as in a chroot without it), and checks the hidden new file
// it writes its result to: no one but its owner may read it before it takes
// decrypted.txt's place, while the run writes it and in what a killed run
// leaves. POSIX only.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "app/testing/child_process.h"
#include "app/testing/other_users.h"
#include "app/testing/process_test_support.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// A hidden new file of the run's, as the test found it.
struct Seen {
  std::string name;  // its name; empty where there was none
  Owned owned{};     // its owner, group and bits
};

// The one hidden new file in folder (".decrypted.txt.<digits>"), or none;
// more than one fails the test.
Seen HiddenNewFile(const fs::path& folder) {
  Seen seen;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".decrypted.txt.", 0) != 0) continue;
    EXPECT_EQ(seen.name, "") << "a second hidden file: " << name;
    seen = {name, OwnedOf(entry.path())};
  }
  return seen;
}

class DecryptNewFileTest : public DecryptProcessTest {};

// Where the run cannot make an unnamed new file (a mount namespace without
// /proc, which a chroot without it is like), the hidden new file it writes
// is its owner's alone (0600) until it is put in place, whatever bits the
// result will get: as the run waits on its input in the middle of writing,
// and in what it leaves when killed there (by SIGKILL, which no program can
// catch), while the older result stays as it was.
TEST_F(DecryptNewFileTest, ANamedNewFileIsItsOwnersAloneUntilItIsInPlace) {
  if (const std::string why = WhyNoRunWithoutProc(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  // More than a block (256 KiB), so that the file holds some of the result.
  constexpr std::size_t kFed = (std::size_t{1} << 20) + 3;
  for (const std::optional<unsigned> older :
       {std::optional<unsigned>(0644), std::optional<unsigned>(0666),
        std::optional<unsigned>()}) {
    SCOPED_TRACE(older ? testing::Message()
                             << "an older result, " << std::oct << *older
                       : testing::Message() << "no older result");
    for (const auto& entry : fs::directory_iterator(dir_)) {
      fs::remove(entry.path());
    }
    if (older) {
      WriteFile(output(), "an older result");
      fs::permissions(output(), static_cast<fs::perms>(*older));
    }
    EndlessInput endless(input(), kFed);
    Seen waiting;
    Launch launch;
    launch.without_proc = true;
    launch.signal = SIGKILL;
    launch.signal_when = [&] {
      if (!endless.Drained()) return false;
      waiting = HiddenNewFile(dir_);
      return true;
    };
    const Outcome outcome = Run(launch);
    EXPECT_EQ(outcome.signal, SIGKILL);
    const Owned owners_alone{geteuid(), getegid(), 0600};
    EXPECT_NE(waiting.name, "") << "no hidden new file while the run waits";
    EXPECT_EQ(waiting.owned, owners_alone) << "while the run waits";
    const Seen left = HiddenNewFile(dir_);
    EXPECT_EQ(left.name, waiting.name);
    EXPECT_EQ(left.owned, owners_alone) << "after the run was killed";
    if (older) {
      EXPECT_EQ(ReadFile(output()), "an older result");
      EXPECT_EQ(OwnedOf(output()).mode, *older);
    }
  }
}

}  // namespace
}  // namespace decrypt
