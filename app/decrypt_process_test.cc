// Runs the decrypt program as a process in fresh temporary folders and checks
// what it leaves in decrypted.txt, on standard output and standard error, and
// its exit status.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/testing/process_test_support.h"
#include "restore/pair_swapper.h"
#include "string/string_test_support.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

constexpr const char* kModesDoNotBind =
    "file modes cannot bind the program here: as root, nobody cannot reach "
    "the temporary folder, or wine runs as root";

// Whether the program runs under an emulator (qemu or wine, or qemu with
// another processor model).
const bool kEmulated = ProgramEmulated();

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The shown line with its line end.
std::string Shown(const std::string& line) { return line + kLineEnd; }

// A one-line message of the program on standard error.
std::string Message(const std::string& text) { return text + kLineEnd; }

TEST_F(DecryptProcessTest, RestoresTheInputAndShowsTheFirstLine) {
  struct Case {
    std::string input;
    std::string restored;  // decrypted.txt afterwards
    std::string shown;     // standard output, without its line end
  };
  const Case cases[] = {
      {"ab cd e\n", "badce", "badce"},
      {"abcd", "badc", "badc"},
      {"abcde", "badce", "badce"},
      {"a", "a", "a"},
      {"ab cd\n", "badc", "badc"},
      {"", "", ""},
      {" \t\n\v\f\r \n", "", ""},
      {"a\tb\nc\vd\fe\rf g", "badcfeg", "badcfeg"},
      {std::string("a\0bc", 4), std::string("\0acb", 4), ""},
      {std::string("ab\0c", 4), std::string("bac\0", 4), "bac"},
      {"\x80\xFF \xE9z\n", "\xFF\x80z\xE9", "\xFF\x80z\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.input + "\"");
    fs::remove(output());
    WriteFile(input(), c.input);
    const Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, Shown(c.shown));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadFile(output()), c.restored);
  }
}

// Text mode: on Windows, CR LF and a lone CR are whitespace like any other,
// and the input ends at its first 0x1A, so that byte never reaches
// decrypted.txt; elsewhere 0x1A is a character like any other.
TEST_F(DecryptProcessTest, TextModeEndsTheInputAtCtrlZOnWindowsOnly) {
  struct Case {
    std::string input;
    std::string on_windows;  // decrypted.txt and the shown line there
    std::string elsewhere;
  };
  const std::string z(1, '\x1A');  // Ctrl+Z
  const Case cases[] = {
      {"ab\r\ncd\r\n", "badc", "badc"},
      {"ab\rcd\r", "badc", "badc"},
      {"ab\r\r\n\ncd", "badc", "badc"},
      {"ab" + z + "cd", "ba", "bac" + z + "d"},
      {"abc" + z, "bac", "ba" + z + "c"},
      {z + "ab", "", "a" + z + "b"},
      {"ab" + z + z, "ba", "ba" + z + z},
      {"a\r\nb" + z + "\r\ncd", "ba", "bac" + z + "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    WriteFile(input(), c.input);
    const Outcome outcome = Run();
    const std::string& restored = kWindows ? c.on_windows : c.elsewhere;
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, Shown(restored));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadFile(output()), restored);
  }
}

TEST_F(DecryptProcessTest, ReplacesAllOfAnOlderLongerResult) {
  // The last older result ends in 0x1A, which some C runtimes drop when they
  // open a file for reading and writing: the file is cut either way.
  for (const char* older :
       {"an older, longer result\nwith a second line", "an older result\x1A"}) {
    for (const std::string scrambled : {"ab cd\n", "", "  \n"}) {
      SCOPED_TRACE(::testing::PrintToString(older) + " \"" + scrambled + "\"");
      WriteFile(output(), older);
      WriteFile(input(), scrambled);
      const Outcome outcome = Run();
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(ReadFile(output()), RestorePlain(scrambled));
      EXPECT_EQ(outcome.out, Shown(RestorePlain(scrambled)));
    }
  }
}

TEST_F(DecryptProcessTest, IgnoresArguments) {
  WriteFile(input(), "ab");
  const Outcome outcome =
      Run({.args = {"--help", "-x", "decrypt.txt", "two words", "a\"quote\\"}});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, Shown("ba"));
  EXPECT_EQ(outcome.err, "");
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
  EXPECT_EQ(outcome.out, Shown(restored));
}

// A missing input is reported, and the folder is left as it was: an older
// result as it was, and none made where there was none.
TEST_F(DecryptProcessTest, MissingInputIsReportedAndLeavesTheOutputAlone) {
  for (const std::optional<std::string>& old_output :
       {std::optional<std::string>(),
        std::optional<std::string>("keep me\n")}) {
    fs::remove(output());
    if (old_output) WriteFile(output(), *old_output);
    const Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, kCannotOpenInput);
    EXPECT_EQ(outcome.err, "");
    if (old_output) {
      EXPECT_EQ(ReadFile(output()), *old_output);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(output())));
    }
    EXPECT_EQ(Strays(), "");
  }
}

// The input is looked at before the output's problems are reported: with
// neither usable, the message is the missing input's, on standard output.
TEST_F(DecryptProcessTest, MissingInputIsReportedBeforeAnUnusableOutput) {
  fs::create_directory(output());
  const Outcome outcome = Run();
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, kCannotOpenInput);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(fs::is_directory(output()));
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
  if (kWindows) {
    GTEST_SKIP() << "Windows has no file mode that makes a file unreadable "
                    "(only access control lists)";
  }
  const auto launch = Unprivileged();
  if (!launch) GTEST_SKIP() << kModesDoNotBind;
  WriteFile(input(), "ab");
  fs::permissions(input(), fs::perms::none);
  const Outcome outcome = Run(*launch);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, kCannotOpenInput);
}

TEST_F(DecryptProcessTest, OutputThatCannotBeOpenedIsReported) {
  struct Case {
    const char* name;
    bool posix_only;
    void (*make)(const fs::path& output);
    const char* message;
  };
  const Case cases[] = {
      {"a folder", false, [](const fs::path& o) { fs::create_directory(o); },
       "decrypt: cannot open decrypted.txt: not a regular file"},
#ifndef _WIN32
      {"a pipe", true,
       [](const fs::path& o) { ASSERT_EQ(mkfifo(o.c_str(), 0600), 0); },
       "decrypt: cannot open decrypted.txt: not a regular file"},
#endif
      {"a link into a missing folder", true,
       [](const fs::path& o) {
         fs::create_symlink("missing/decrypted.txt", o);
       },
       "decrypt: cannot open decrypted.txt: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (kWindows && c.posix_only) continue;  // links need privileges there
    fs::remove_all(output());
    c.make(output());
    WriteFile(input(), "ab");
    const Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, Message(c.message));
  }
}

// A pipe with a reader at its other end would not even block the program: it
// is refused for what it is, at once.
TEST_F(DecryptProcessTest, APipeWithAReaderIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes in the file system";
#else
  ASSERT_EQ(mkfifo(output().c_str(), 0600), 0);
  const int reader = open(output().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  WriteFile(input(), "ab");
  const Outcome outcome = Run();
  close(reader);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "decrypt: cannot open decrypted.txt: not a regular file\n");
#endif
}

TEST_F(DecryptProcessTest, ReadOnlyOutputIsReported) {
  const auto launch = Unprivileged();
  if (!launch) GTEST_SKIP() << kModesDoNotBind;
  WriteFile(input(), "ab");
  WriteFile(output(), "old");
  fs::permissions(output(), fs::perms::owner_read);
  const Outcome outcome = Run(*launch);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            Message("decrypt: cannot open decrypted.txt: Permission denied"));
  EXPECT_EQ(ReadFile(output()), "old");
}

// A file size limit stands in for a full disk: past it every write fails.
// The program ignores SIGXFSZ itself (the runner leaves it at its default
// action, which would end it), reports the failure, and leaves the older
// result as it was, with no new file beside it. Both inputs fail while
// blocks are written; a full disk itself is one of the fault-injection tests
// (decrypt_fault_test.cc).
TEST_F(DecryptProcessTest, FailedWritesAreReportedAndLeaveTheOlderResult) {
  if (kWindows) GTEST_SKIP() << "Windows has no file size limit";
  for (std::size_t size : {std::size_t{10000}, std::size_t{3} << 20}) {
    for (const bool older : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (older ? " over an older" : ""));
      fs::remove(output());
      if (older) WriteFile(output(), "an older result");
      WriteFile(input(), std::string(size, 'x'));
      const Outcome outcome = Run({.file_size_limit = 2048});
      EXPECT_EQ(outcome.signal, 0);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err,
                Message("decrypt: cannot write decrypted.txt: File too large"));
      if (older) {
        EXPECT_EQ(ReadFile(output()), "an older result");
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(output())))
            << "a failed run left a decrypted.txt";
      }
      EXPECT_EQ(Strays(), "");
    }
  }
}

// A run that fails for a full disk, or writing a result through a link that
// leads nowhere, leaves no decrypted.txt and no file at the link's target:
// nothing is made before the result is whole.
TEST_F(DecryptProcessTest, AFailedRunMakesNoResultWhereThereWasNone) {
#if !defined(__linux__)
  GTEST_SKIP() << "mounting a file system for a test is done on Linux only";
#else
  const fs::path disk = root_ / "disk";
  fs::create_directory(disk);
  const TmpfsMount mounted(disk, "size=1m");
  if (!mounted.why_not().empty()) GTEST_SKIP() << mounted.why_not();
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  struct Case {
    const char* name;
    fs::path folder;       // where the program runs
    bool link;             // decrypted.txt a link to elsewhere/target
    std::uintmax_t limit;  // a file size limit; 0 for none
    std::string err;
  };
  const Case cases[] = {
      {"a full disk", disk, false, 0,
       "decrypt: cannot write decrypted.txt: No space left on device"},
      {"a link to nowhere, past a file size limit", dir_, true, 2048,
       "decrypt: cannot write decrypted.txt: File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path result = c.folder / "decrypted.txt";
    WriteFile(c.folder / "decrypt.txt", std::string(std::size_t{3} << 20, 'x'));
    if (c.link) fs::create_symlink(elsewhere / "target", result);
    Launch launch;
    launch.folder = c.folder;
    if (c.limit != 0) launch.file_size_limit = c.limit;
    const Outcome outcome = Run(launch);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, Message(c.err));
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(result)), c.link);
    EXPECT_FALSE(fs::exists(result)) << "a result was made";
    EXPECT_TRUE(fs::is_empty(elsewhere));
    fs::remove(c.folder / "decrypt.txt");
    fs::remove(result);
    std::string left;
    for (const auto& entry : fs::directory_iterator(c.folder)) {
      left += entry.path().filename().string() + " ";
    }
    EXPECT_EQ(left, "");
  }
#endif
}

// A failure of a call is reported with its own reason at once: a process
// that runs out of descriptors part way through the result's open says so,
// rather than that the path kept changing.
TEST_F(DecryptProcessTest, RunningOutOfDescriptorsIsReportedAsSuch) {
  if (kWindows) GTEST_SKIP() << "Windows has no limit of open files to set";
  if (kEmulated) {
    GTEST_SKIP() << "qemu holds descriptors of its own within the limit";
  }
  if (kAddressSanitized) {
    GTEST_SKIP() << "the sanitizers' runtimes need descriptors of their own "
                    "within the limit";
  }
  WriteFile(input(), "ab cd");
  WriteFile(output(), "an older result");
  // Standard input, output and error, decrypt.txt and decrypted.txt's place:
  // the walk to its folder finds none left.
  const Outcome outcome = Run({.open_files_limit = 5});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            Message("decrypt: cannot open decrypted.txt: Too many open files"));
  EXPECT_EQ(ReadFile(output()), "an older result");
  EXPECT_EQ(Strays(), "");
}

TEST_F(DecryptProcessTest, FailedDisplayIsReported) {
  if (kWindows || !fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full here, a device where every write fails";
  }
  // A short result, and one of several blocks of the display.
  for (const std::string& text :
       {std::string("ab"), std::string((std::size_t{3} << 18) + 5, 'x')}) {
    SCOPED_TRACE(text.size());
    WriteFile(input(), text);
    const Outcome outcome = Run({.stdout_to = "/dev/full"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, Message("decrypt: cannot write standard output: No "
                                   "space left on device"));
    EXPECT_TRUE(ReadFile(output()) == RestorePlain(text));
  }
}

// A result that is a symbolic link, or a chain of them, has its target
// replaced; the links stay links. A link to a missing file in a folder that
// exists makes that file.
TEST_F(DecryptProcessTest, ALinkedResultHasItsTargetReplaced) {
  if (kWindows) GTEST_SKIP() << "symbolic links need privileges on Windows";
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  const fs::path target = elsewhere / "result.txt";
  // A link: where it is made, and what it holds.
  struct Link {
    fs::path at;
    const char* to;
  };
  struct Case {
    const char* name;
    bool older;               // whether the target exists before
    std::vector<Link> links;  // decrypted.txt's first
    const char* strays;       // what stays beside decrypted.txt
  };
  const Case cases[] = {
      {"to a file", true, {{output(), "../elsewhere/result.txt"}}, ""},
      {"through a second link beside it",
       true,
       {{output(), "link"}, {dir_ / "link", "../elsewhere/result.txt"}},
       "link "},
      // Each relative target is read from its own link's folder.
      {"through a second link in the target's folder",
       true,
       {{output(), "../elsewhere/link"}, {elsewhere / "link", "result.txt"}},
       ""},
      {"to a missing file", false, {{output(), "../elsewhere/result.txt"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {output(), dir_ / "link", elsewhere / "link",
                              target, dir_ / "result.txt"}) {
      fs::remove(p);
    }
    if (c.older) WriteFile(target, "an older result");
    for (const Link& link : c.links) fs::create_symlink(link.to, link.at);
    WriteFile(input(), "ab cd");
    const Outcome outcome = Run();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, Shown("badc"));
    EXPECT_TRUE(fs::is_symlink(output()));
    EXPECT_EQ(ReadFile(target), "badc");
    EXPECT_EQ(Strays(), c.strays);
    // The target, and the link beside it where there is one.
    const std::ptrdiff_t expected = fs::is_symlink(elsewhere / "link") ? 2 : 1;
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere),
                            fs::directory_iterator()),
              expected)
        << "a new file left beside the target";
  }
}

// A link to a file on another file system has its target replaced: the new
// file is made beside the target, not beside the link.
TEST_F(DecryptProcessTest, ALinkToAnotherFileSystemHasItsTargetReplaced) {
#if !defined(__linux__)
  GTEST_SKIP() << "mounting a file system for a test is done on Linux only";
#else
  const fs::path other = root_ / "other";
  const TmpfsMount mounted(other);
  if (!mounted.why_not().empty()) GTEST_SKIP() << mounted.why_not();
  struct stat here {};
  struct stat there {};
  ASSERT_EQ(stat(dir_.c_str(), &here), 0);
  ASSERT_EQ(stat(other.c_str(), &there), 0);
  ASSERT_NE(here.st_dev, there.st_dev);
  WriteFile(other / "result.txt", "an older result");
  fs::create_symlink(other / "result.txt", output());
  WriteFile(input(), "ab cd");
  const Outcome outcome = Run();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, Shown("badc"));
  EXPECT_TRUE(fs::is_symlink(output()));
  EXPECT_EQ(ReadFile(other / "result.txt"), "badc");
  EXPECT_EQ(Strays(), "");
  EXPECT_EQ(
      std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1)
      << "a new file left beside the target";
#endif
}

// Where another program holds decrypted.txt open without letting it be
// deleted (as an editor may on Windows), the new result cannot take its
// place: the run says so, and leaves the older result and no new file.
TEST_F(DecryptProcessTest, AResultHeldOpenElsewhereIsLeftAsItWas) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX systems replace a file that is held open";
#else
  WriteFile(output(), "an older result");
  WriteFile(input(), "ab cd");
  const HANDLE held = CreateFileW(
      output().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Outcome outcome = Run();
  CloseHandle(held);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err.rfind("decrypt: cannot replace decrypted.txt: ", 0), 0)
      << outcome.err;
  EXPECT_EQ(ReadFile(output()), "an older result");
  EXPECT_EQ(Strays(), "");
#endif
}

#ifndef _WIN32
// The permission bits of the file at path.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}
#endif

// The replaced result keeps the older one's permission bits, set-group-ID
// and sticky bits included; a new one gets 0666 less the umask, as any new
// file. (The fault tests run this again with a named new file.)
TEST_F(DecryptProcessTest, PermissionBitsAreKept) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no permission bits";
#else
  for (const mode_t mode : {0600, 0640, 0664, 0604, 0777, 02664, 01644}) {
    SCOPED_TRACE(mode);
    WriteFile(output(), "an older result");
    ASSERT_EQ(chmod(output().c_str(), mode), 0);
    WriteFile(input(), "ab");
    EXPECT_EQ(Run().status, 0);
    EXPECT_EQ(ModeOf(output()), mode);
  }
  const mode_t mask = umask(0);
  umask(mask);
  fs::remove(output());
  EXPECT_EQ(Run().status, 0);
  EXPECT_EQ(ModeOf(output()), 0666 & ~mask);
#endif
}

// Where the folder takes no new file but the result is writable, the result
// is written in place, whole and cut to size.
TEST_F(DecryptProcessTest, AFolderThatTakesNoNewFileIsWrittenInPlace) {
  if (kWindows) {
    GTEST_SKIP() << "a read-only folder on Windows still takes new files";
  }
  const auto launch = Unprivileged();
  if (!launch) GTEST_SKIP() << kModesDoNotBind;
  WriteFile(input(), "ab cd");
  WriteFile(output(), "an older, longer result");
  fs::permissions(output(), fs::perms::all & ~fs::perms::owner_exec &
                                ~fs::perms::group_exec &
                                ~fs::perms::others_exec);
  fs::permissions(
      dir_,
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
      fs::perm_options::remove);
  const Outcome outcome = Run(*launch);
  fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, Shown("badc"));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(ReadFile(output()), "badc");
}

// A run stopped by a signal in the middle leaves the older result as it was,
// byte for byte, and no new file beside it.
TEST_F(DecryptProcessTest, AnInterruptedRunLeavesTheOlderResult) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has neither these signals nor named pipes";
#else
  const std::string older(3 << 20, 'o');  // longer than what is written
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    for (const bool fresh : {false, true}) {
      SCOPED_TRACE(std::to_string(signal_number) +
                   (fresh ? " with no older result" : ""));
      fs::remove(output());
      fs::remove(input());
      if (!fresh) WriteFile(output(), older);
      const EndlessInput endless(input(), std::size_t{1} << 20);
      const Outcome outcome = Run({.signal = signal_number, .signal_when = [&] {
                                     return endless.Drained();
                                   }});
      EXPECT_EQ(outcome.signal, signal_number);
      EXPECT_TRUE(ReadFile(output()) == (fresh ? "" : older))
          << "decrypted.txt holds " << ReadFile(output()).size() << " bytes";
      EXPECT_EQ(Strays(), "");
    }
  }
#endif
}

// Whether the two files hold the same bytes; read a block at a time, as
// they may be larger than memory.
bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  std::string block_a(1 << 20, '\0');
  std::string block_b(1 << 20, '\0');
  while (first && second) {
    first.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
    second.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
    if (first.gcount() != second.gcount() ||
        block_a.compare(0, static_cast<std::size_t>(first.gcount()), block_b, 0,
                        static_cast<std::size_t>(second.gcount())) != 0) {
      return false;
    }
  }
  return !first.bad() && !second.bad() && first.eof() && second.eof();
}

// The display holds one block of the result, not the result: a result
// larger than the memory the program may use is shown whole.
TEST_F(DecryptProcessTest, AResultLargerThanItsMemoryIsShown) {
  if (kWindows) GTEST_SKIP() << "Windows has no limit of address space";
  if (kEmulated) {
    GTEST_SKIP() << "the emulator's own memory counts against the limit";
  }
  if (kAddressSanitized) {
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any "
                    "limit that would bind the program";
  }
  const std::string text(std::size_t{96} << 20, 'x');
  WriteFile(input(), text);
  WriteFile(output(), "an older result");
  const fs::path shown = root_ / "shown";
  const Outcome outcome =
      Run({.memory_limit = std::uintmax_t{64} << 20, .stdout_to = shown});
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  WriteFile(root_ / "expected", Shown(text));
  EXPECT_TRUE(SameBytes(shown, root_ / "expected"));
  EXPECT_TRUE(SameBytes(output(), input()));  // pairs of x restore to x
}

// What the program should write for scrambled: on POSIX systems what
// tr(1) and dd(1) make of it, as a peer of its own; on Windows, where the
// input ends at its first 0x1A and neither tool is at hand, a plain model.
std::string Peer(const std::string& scrambled, const fs::path& folder) {
#ifdef _WIN32
  static_cast<void>(folder);
  std::string kept;
  for (const char c : scrambled.substr(0, scrambled.find('\x1A'))) {
    if (!test::IsWhitespaceByte(c)) kept += c;
  }
  for (std::size_t i = 0; i + 1 < kept.size(); i += 2) {
    std::swap(kept[i], kept[i + 1]);
  }
  return kept;
#else
  WriteFile(folder / "peer-input", scrambled);
  const fs::path expected = folder / "peer-output";
  const std::string peer = R"(tr -d '\t\n\v\f\r ' < ')" +
                           (folder / "peer-input").string() +
                           "' | dd conv=swab bs=64K iflag=fullblock "
                           "status=none > '" +
                           expected.string() + "'";
  EXPECT_EQ(std::system(peer.c_str()), 0);
  return ReadFile(expected);
#endif
}

TEST_F(DecryptProcessTest, AgreesWithAPeerOnRandomBytes) {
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
    EXPECT_TRUE(ReadFile(output()) == Peer(bytes, root_));
  }
}

TEST_F(DecryptProcessTest, AResultLongerThanAStringHoldsIsShown) {
  // 2^31 + 2 characters, more than a String holds: a sparse file of NUL
  // bytes with a pair at each end costs little disk to make. Its first line
  // ends at the first NUL; a line longer than a String is shown whole in
  // ShowFirstLineTest.
  constexpr std::uintmax_t kSize = (std::uintmax_t{1} << 31) + 2;
  if (kEmulated) {
    GTEST_SKIP() << "over 2 GiB under an emulator takes too long";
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
  // 2 GiB, under the sanitizers too: a minute there on a loaded machine.
  const Outcome outcome = Run({.time_limit = 4 * kHungAfterSeconds});
#ifndef _WIN32
  // Nothing the size of the result is held in memory. A child's peak
  // counts this process's pages until it starts the program, so the bar is
  // this process's own peak where that is higher (when earlier tests ran
  // in it), which a forked child of an earlier test may reach exactly.
  rusage children{};
  rusage self{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  ASSERT_EQ(getrusage(RUSAGE_SELF, &self), 0);
  if (!kAddressSanitized) {
    EXPECT_LE(children.ru_maxrss, std::max(self.ru_maxrss, 16L * 1024))
        << "peak KiB of the program";
  }
#endif
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, Shown("ba"));
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(SameBytes(output(), root_ / "expected"));
}

}  // namespace
}  // namespace decrypt
