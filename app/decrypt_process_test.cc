// Runs the decrypt program as a process in fresh temporary folders and checks
// what it leaves in decrypted.txt, on standard output and standard error, and
// its exit status.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "app/process_test_support.h"
#include "restore/pair_swapper.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCannotOpenInput = "File could not be opened";

// Whether the program runs under an emulator (a cross build's tests).
constexpr bool kEmulated = sizeof(DECRYPT_EMULATOR) > 1;

TEST_F(DecryptProcessTest, RestoresTheInputAndShowsTheFirstLine) {
  struct Case {
    std::string input;
    std::string restored;  // decrypted.txt afterwards
    std::string shown;     // standard output
  };
  const Case cases[] = {
      {"ab cd e\n", "badce", "badce\n"},
      {"abcd", "badc", "badc\n"},
      {"abcde", "badce", "badce\n"},
      {"a", "a", "a\n"},
      {"ab cd\n", "badc", "badc\n"},
      {"", "", "\n"},
      {" \t\n\v\f\r \n", "", "\n"},
      {"a\tb\nc\vd\fe\rf g", "badcfeg", "badcfeg\n"},
      {std::string("a\0bc", 4), std::string("\0acb", 4), "\n"},
      {std::string("ab\0c", 4), std::string("bac\0", 4), "bac\n"},
      {"\x80\xFF \xE9z\n", "\xFF\x80z\xE9", "\xFF\x80z\xE9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.input + "\"");
    fs::remove(output());
    WriteFile(input(), c.input);
    const Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.shown);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadFile(output()), c.restored);
  }
}

TEST_F(DecryptProcessTest, ReplacesAllOfAnOlderLongerResult) {
  for (const std::string scrambled : {"ab cd\n", "", "  \n"}) {
    SCOPED_TRACE("\"" + scrambled + "\"");
    WriteFile(output(), "an older, longer result\nwith a second line");
    WriteFile(input(), scrambled);
    const Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(ReadFile(output()), RestorePlain(scrambled));
    EXPECT_EQ(outcome.out, RestorePlain(scrambled) + "\n");
  }
}

TEST_F(DecryptProcessTest, IgnoresArguments) {
  WriteFile(input(), "ab");
  const Outcome outcome = Run({.args = "--help -x decrypt.txt"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "ba\n");
}

TEST_F(DecryptProcessTest, ShowsALineLongerThanTheBuffers) {
  std::string text;
  for (int i = 0; i < 3 * 1024 * 1024 + 1; ++i) {
    text += static_cast<char>('!' + i % 90);
    if (i % 70 == 69) text += '\n';
  }
  WriteFile(input(), text);
  const Outcome outcome = Run();
  EXPECT_EQ(outcome.status, 0);
  const std::string restored = RestorePlain(text);
  EXPECT_EQ(ReadFile(output()), restored);
  EXPECT_EQ(outcome.out, restored + "\n");
}

TEST_F(DecryptProcessTest, MissingInputIsReportedAndLeavesTheOutputAlone) {
  struct Case {
    std::optional<std::string> old_output;
    std::string output_after;
  };
  for (const Case& c :
       {Case{std::nullopt, ""}, Case{"keep me\n", "keep me\n"}}) {
    fs::remove(output());
    if (c.old_output) WriteFile(output(), *c.old_output);
    const Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, kCannotOpenInput);
    EXPECT_EQ(outcome.err, "");
    ASSERT_TRUE(fs::is_regular_file(output()));
    EXPECT_EQ(ReadFile(output()), c.output_after);
  }
}

TEST_F(DecryptProcessTest, UnreadableInputIsReportedAsMissing) {
  fs::create_directory(input());  // opens, but every read fails
  WriteFile(output(), "keep me");
  const Outcome outcome = Run();
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, kCannotOpenInput);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(ReadFile(output()), "keep me");
}

TEST_F(DecryptProcessTest, InputWithoutReadPermissionIsReportedAsMissing) {
  const auto launcher = Unprivileged();
  if (!launcher)
    GTEST_SKIP() << "root ignores file modes and setpriv is missing";
  WriteFile(input(), "ab");
  fs::permissions(input(), fs::perms::none);
  const Outcome outcome = Run({.launcher = *launcher});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, kCannotOpenInput);
}

TEST_F(DecryptProcessTest, OutputThatCannotBeOpenedIsReported) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& output);
    const char* message;
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& o) { fs::create_directory(o); },
       "decrypt: cannot open decrypted.txt: not a regular file\n"},
      {"a pipe",
       [](const fs::path& o) { ASSERT_EQ(mkfifo(o.c_str(), 0600), 0); },
       "decrypt: cannot open decrypted.txt: not a regular file\n"},
      {"a link into a missing folder",
       [](const fs::path& o) {
         fs::create_symlink("missing/decrypted.txt", o);
       },
       "decrypt: cannot open decrypted.txt: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(output());
    c.make(output());
    WriteFile(input(), "ab");
    const Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.message);
  }
}

TEST_F(DecryptProcessTest, ReadOnlyOutputIsReported) {
  const auto launcher = Unprivileged();
  if (!launcher)
    GTEST_SKIP() << "root ignores file modes and setpriv is missing";
  WriteFile(input(), "ab");
  WriteFile(output(), "old");
  fs::permissions(output(), fs::perms::owner_read);
  const Outcome outcome = Run({.launcher = *launcher});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "decrypt: cannot open decrypted.txt: Permission denied\n");
  EXPECT_EQ(ReadFile(output()), "old");
}

TEST_F(DecryptProcessTest, FailedWritesAreReportedAndNothingIsShown) {
  // A file size limit stands in for a full disk: past it every write fails.
  // The small input fails when the buffer is flushed, the large one while
  // blocks are written.
  for (std::size_t size : {std::size_t{10000}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    fs::remove(output());
    WriteFile(input(), std::string(size, 'x'));
    const Outcome outcome = Run({.setup = "trap '' XFSZ; ulimit -f 4;"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "decrypt: cannot write decrypted.txt: File too large\n");
  }
}

TEST_F(DecryptProcessTest, FailedDisplayIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  WriteFile(input(), "ab");
  const Outcome outcome = Run({.stdout_to = "> /dev/full"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "decrypt: cannot write standard output: No space left on device\n");
  EXPECT_EQ(ReadFile(output()), "ba");
}

TEST_F(DecryptProcessTest, AgreesWithTrAndDdOnRandomBytes) {
  std::mt19937 random(1214);
  for (std::size_t size :
       {std::size_t{1}, std::size_t{2}, std::size_t{255}, std::size_t{4096},
        (std::size_t{1} << 20) + 3, (std::size_t{5} << 20) + 1}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    WriteFile(input(), bytes);
    WriteFile(output(),
              std::string(size + 100, '#'));  // an older result to replace
    ASSERT_EQ(Run().status, 0);
    const fs::path expected = root_ / "expected";
    const std::string peer =
        R"(tr -d '\t\n\v\f\r ' < )" + Quoted(input().string()) +
        " | dd conv=swab bs=64K iflag=fullblock status=none > " +
        Quoted(expected.string());
    ASSERT_EQ(std::system(peer.c_str()), 0);
    EXPECT_TRUE(ReadFile(output()) == ReadFile(expected));
  }
}

TEST_F(DecryptProcessTest, AFirstLineTooLongToShowIsReported) {
  // 2^31 + 2 characters, more than a String holds: a sparse file of NUL
  // bytes with a pair at each end costs little disk to make.
  constexpr std::uintmax_t kSize = (std::uintmax_t{1} << 31) + 2;
  if (kEmulated) {
    GTEST_SKIP() << "over 2 GiB through " DECRYPT_EMULATOR " takes too long";
  }
  if (fs::space(dir_).available < (std::uintmax_t{6} << 30)) {
    GTEST_SKIP() << "needs 6 GiB of free disk space";
  }
  for (const fs::path& path : {input(), root_ / "expected"}) {
    fs::resize_file((WriteFile(path, ""), path), kSize);
  }
  auto put_ends = [&](const fs::path& path, const char* head,
                      const char* tail) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(head, 2);
    file.seekp(static_cast<std::streamoff>(kSize - 2));
    file.write(tail, 2);
  };
  put_ends(input(), "ab", "yz");
  put_ends(root_ / "expected", "ba", "zy");
  const Outcome outcome = Run({.time_limit = 300});  // 2 GiB, sanitizers too
  // The size written tells the line is too long: the program reports it
  // without filling 2 GiB of memory first.
  rusage children{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 256 * 1024) << "peak KiB of the program";
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "decrypt: the first line of decrypted.txt is too long to show "
            "(over 2147483646 bytes)\n");
  EXPECT_EQ(std::system(("cmp -s " + Quoted(output().string()) + " " +
                         Quoted((root_ / "expected").string()))
                            .c_str()),
            0);
}

}  // namespace
}  // namespace decrypt
