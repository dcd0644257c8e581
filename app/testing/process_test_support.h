// Test support: runs the decrypt program as a process in a fresh temporary
// folder and collects its exit status, standard output and standard error,
// on POSIX systems and on Windows alike (see child_process.h).
//
// DecryptProcessTest owns the folder: it is made before each test and
// removed, with everything in it, after. The program under test is the one
// the build made (DECRYPT_BINARY). A cross build to Linux on another
// processor runs it under its emulator (DECRYPT_EMULATOR); a Windows test
// program starts it directly, and under wine the two run in the same wine.

#ifndef DECRYPT_APP_TESTING_PROCESS_TEST_SUPPORT_H_
#define DECRYPT_APP_TESTING_PROCESS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/file_system.h"
#include "app/testing/child_process.h"

namespace decrypt {

// The line end of text-mode output: the shown line and every message end in
// it.
#ifdef _WIN32
inline constexpr const char* kLineEnd = "\r\n";
#else
inline constexpr const char* kLineEnd = "\n";
#endif

// Whether this build (tests and program alike) runs with AddressSanitizer,
// whose runtime reserves terabytes of address space and allocates for the
// program itself.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif

// Whether the program a test starts runs under an emulator: in a cross
// build (qemu, or wine), or where a native build's test runs it under
// another x86-64 processor model (DECRYPT_TEST_EMULATOR).
bool ProgramEmulated();

// What the program prints, with no line end, when decrypt.txt is missing or
// cannot be read.
inline constexpr const char* kCannotOpenInput = "File could not be opened";

// What a run says when the result's path names another file than the one it
// opened, once it would replace it.
inline const std::string kNamesAnotherFile =
    std::string(
        "decrypt: cannot replace decrypted.txt: its path names another file "
        "than the one opened") +
    kLineEnd;

// The same, where what the path names by now is a symbolic link.
inline const std::string kNamesALink =
    std::string(
        "decrypt: cannot replace decrypted.txt: its path names another file "
        "than the one opened (a symbolic link)") +
    kLineEnd;

// What one run of the program did.
struct Outcome {
  int status;       // exit status, or -1 when the program did not exit
  int signal;       // the signal that ended it, or 0
  std::string out;  // standard output; empty when it went elsewhere
  std::string err;  // standard error
};

// How to start the program. The POSIX-only fields fail the test on Windows:
// tests that need them skip there first.
struct Launch {
  std::vector<std::string> args{};  // its arguments
  // Variables added to its environment. Under an emulator they reach the
  // program, not the emulator. REQUIRES: under an emulator (qemu), no value
  // holds a comma.
  std::vector<std::pair<std::string, std::string>> env{};
  std::optional<std::uintmax_t> file_size_limit{};   // bytes, POSIX only
  std::optional<std::uintmax_t> memory_limit{};      // bytes, POSIX only
  std::optional<std::uintmax_t> stack_limit{};       // bytes, POSIX only
  std::optional<std::uintmax_t> open_files_limit{};  // POSIX only
  int signal = 0;  // sent once signal_when says so (POSIX only)
  // Asked again and again while the program runs; the signal is sent once
  // it returns true (at once where it is empty).
  std::function<bool()> signal_when{};
  bool as_nobody = false;           // run as user nobody (POSIX, as root only)
  std::optional<ChildUser> user{};  // run as this user (POSIX, as root only)
  std::optional<std::filesystem::path> program{};    // instead of the build's
  std::optional<std::filesystem::path> stdout_to{};  // instead of collecting
  // The folder to run in instead of dir_, with its output collected beside
  // it (<folder>.stdout, <folder>.stderr), so that runs in several folders
  // may go on at once.
  std::optional<std::filesystem::path> folder{};
  int time_limit = kHungAfterSeconds;  // seconds before it is stopped as hung
  // The most bytes of standard output or error kept before the program is
  // stopped as a runaway.
  std::uintmax_t output_limit = kMostOutputBytes;
  std::vector<int> ignored_signals{};  // ignored from its start (POSIX only)
  bool stdin_closed = false;  // descriptor 0 closed, as `<&-` (POSIX only)
  // In a mount namespace of its own without /proc (Linux, as root only:
  // see WhyNoRunWithoutProc). A program built with AddressSanitizer that
  // ends by itself fails there: its leak check needs /proc (and reads its
  // options from there too).
  bool without_proc = false;
  // Where set, run within a forked copy of the test program in place of the
  // program, its return the exit status (POSIX only): RunForked.
  std::function<int()> in_process{};
};

// The whole content of a file, as bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Replaces the file's content with bytes, creating it when missing.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// n letters, a to z over and over, without whitespace, so that the restored
// text is as long as the input and its blocks' limits are known.
std::string Letters(std::size_t n);

#ifndef _WIN32
// Gives the file at path an access list that also grants user 1 reading,
// as "setfacl -m u:1:r" does on a file without one; false where its file
// system keeps none (Linux; false elsewhere).
bool GiveAccessList(const std::filesystem::path& path);

// Feeds a new named pipe at path, as the program's input, with `bytes` and
// then keeps it open without ending it, so that the program reading it waits
// in the middle of its run until it is stopped. POSIX only.
class EndlessInput {
 public:
  EndlessInput(const std::filesystem::path& pipe, std::size_t bytes);
  ~EndlessInput();  // as End
  EndlessInput(const EndlessInput&) = delete;
  EndlessInput& operator=(const EndlessInput&) = delete;

  // Whether every byte was fed and the program took them all from the pipe:
  // it is then in the middle of its run, waiting for more. A Launch's
  // signal_when.
  bool Drained() const;

  // Ends the feeding and closes the pipe, so that the program reading it
  // finds its input's end there (after the bytes fed) and goes on.
  void End();

 private:
  void Feed(std::size_t bytes);  // the feeder thread's work

  int fd_ = -1;                    // the pipe, open for reading and writing
  std::atomic<bool> stop_{false};  // tells the feeder to stop
  std::atomic<bool> fed_{false};   // set once every byte is in the pipe
  std::thread feeder_;             // writes into the pipe as it drains
};
#endif

#ifdef __linux__
// A small tmpfs mounted on a folder while it lives, with the mount's options
// (its size, its number of files): a file system other than the temporary
// folder's, or a full one. Only root may mount, and a container may forbid
// it; why_not() says why there is none. Linux only.
class TmpfsMount {
 public:
  explicit TmpfsMount(std::filesystem::path at,
                      const std::string& options = "size=1m");
  ~TmpfsMount();  // unmounts it, detached: gone even where files are held
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  // Why no tmpfs is mounted; empty when one is.
  const std::string& why_not() const { return why_not_; }

 private:
  std::filesystem::path at_;  // where it is mounted
  std::string why_not_;       // why it is not
};
#endif

// A fresh folder to run the program in, with its captured output beside it.
class DecryptProcessTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // decrypt.txt and decrypted.txt in the folder the program runs in.
  std::filesystem::path input() const { return dir_ / "decrypt.txt"; }
  std::filesystem::path output() const { return dir_ / "decrypted.txt"; }

  // The files in the program's folder besides decrypt.txt and decrypted.txt,
  // such as a new file left behind, each followed by a space; empty when
  // there are none.
  std::string Strays() const;

  // Runs the program in the folder and collects what it did. A run over its
  // time limit, or past its output limit, is stopped, fails the test and
  // has status -1; no more than the limit of each output is collected.
  Outcome Run(const Launch& launch = Launch()) const;

  // Runs the decryption within this process, in the folder, through files,
  // and collects what it did (line ends as written: "\n"). Faults on demand
  // reach it there (faulty_file_system.h).
  Outcome RunHere(FileSystem& files) const;

  // The same in a forked copy of this process, started as launch says, for
  // what needs a process of its own: a signal, or one the run starts
  // ignoring. POSIX only.
  Outcome RunForked(FileSystem& files, Launch launch = Launch()) const;

#ifndef _WIN32
  // Runs the program as Run does, its decrypt.txt being input: once it has
  // taken every byte fed and waits for more, in the middle of its run,
  // calls meanwhile, then ends the input, so that the run goes on to its
  // end. (meanwhile is not called where the run ends before.) POSIX only.
  Outcome RunWhileWaiting(const Launch& launch, EndlessInput& input,
                          const std::function<void()>& meanwhile) const;
#endif

  // How to run the program so that a file's read-only mode binds it: as it
  // is for an ordinary user and on Windows; for root, which ignores modes,
  // as nobody, with the folders opened up to everyone and a copy of the
  // program in root_ (the build's may sit in a folder only root can enter).
  // Empty where modes cannot bind it: nobody cannot reach the temporary
  // folder, or wine runs as root.
  std::optional<Launch> Unprivileged() const;

  std::filesystem::path root_;  // the temporary folder, removed after
  std::filesystem::path dir_;   // root_/work, where the program runs
};

}  // namespace decrypt

#endif  // DECRYPT_APP_TESTING_PROCESS_TEST_SUPPORT_H_
