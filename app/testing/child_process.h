// Test support: starts a program as a child process, with its standard output
// and standard error going to files, and waits for it within a time limit
// and an output limit. One interface on POSIX systems (fork and exec) and on
// Windows (CreateProcess), so that the tests that run the program hold on
// both.
//
// The caller owns the files and folders named here; RunChild only writes the
// two output files.

#ifndef DECRYPT_APP_TESTING_CHILD_PROCESS_H_
#define DECRYPT_APP_TESTING_CHILD_PROCESS_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace decrypt {

// Seconds a child may run before it is taken as hung and killed. A limit
// that only a hang reaches: minutes, where a run under an emulator on a
// loaded machine takes seconds, so that no verdict depends on the machine's
// speed.
inline constexpr int kHungAfterSeconds = 300;

// Bytes a child may write into each of its output files before it is taken
// as a runaway and killed: well above the largest output a test expects
// (96 MiB), well below what fills a disk.
inline constexpr std::uintmax_t kMostOutputBytes = std::uintmax_t{512} << 20;

// A user to run the child as: its user, its group and its other groups.
struct ChildUser {
  unsigned uid = 0;                // user id
  unsigned gid = 0;                // group id
  std::vector<unsigned> groups{};  // supplementary groups
};

// How to start the child.
struct ChildSpec {
  std::vector<std::string> command;  // the program's path, then its arguments
  std::filesystem::path folder;      // its working directory
  std::vector<std::pair<std::string, std::string>> env;  // added variables
  std::filesystem::path stdout_path;  // file or device its output goes to
  std::filesystem::path stderr_path;  // file its error output goes to
  // The most bytes it may write to a file (SIGXFSZ keeps its default
  // action, which ends a program that does not ignore it). POSIX only; a
  // limit the system cannot hold (on 32-bit Linux, 4 GiB or more) makes the
  // child fail to start, as does such a memory_limit.
  std::optional<std::uintmax_t> file_size_limit;
  // The most bytes of address space it may map. POSIX only.
  std::optional<std::uintmax_t> memory_limit;
  // The most bytes of stack it may grow. POSIX only.
  std::optional<std::uintmax_t> stack_limit;
  // The most files it may hold open at once (descriptors 0 to n - 1).
  // POSIX only.
  std::optional<std::uintmax_t> open_files_limit;
  // A signal sent to it (0: none) once signal_when, asked again and again
  // while it runs, says so; at once where signal_when is empty. POSIX only.
  int signal = 0;
  std::function<bool()> signal_when;
  bool as_nobody = false;  // run as user and group nobody (POSIX, as root)
  std::optional<ChildUser> user;       // run as this user (POSIX, as root)
  int time_limit = kHungAfterSeconds;  // seconds before it is killed as hung
  // The most bytes it may write into each output file that is a regular
  // file before it is killed.
  std::uintmax_t output_limit = kMostOutputBytes;
  // Signals it starts with ignored, as under nohup. POSIX only.
  std::vector<int> ignored_signals{};
  // Starts it with descriptor 0 closed, as a shell's `<&-` does, rather than
  // reading the null device. POSIX only.
  bool stdin_closed = false;
  // Runs it in a mount namespace of its own where /proc is not mounted, as
  // in a chroot without it; the caller's mounts stay as they are. Linux, as
  // root only (see WhyNoRunWithoutProc).
  bool without_proc = false;
  // Where set, what the child runs in place of command, within the forked
  // copy of this process; its return is the exit status. POSIX only.
  std::function<int()> in_process{};
};

// What became of the child.
struct ChildExit {
  int status = -1;         // exit status; -1 when it did not exit by itself
  int signal = 0;          // the signal that ended it; 0 when none did
  bool timed_out = false;  // killed at its time limit
  bool too_much_output = false;  // killed past its output limit
  std::string error;             // why it could not be started or waited for
};

// Runs the child to its end, or kills it at its time limit or once an
// output file holds more than its output limit. Fields the
// platform cannot honour (the POSIX-only ones, on Windows) are
// reported as an error, and nothing is run.
// REQUIRES: command is not empty.
ChildExit RunChild(const ChildSpec& spec);

// Why a child cannot be run with without_proc here (not root, no mount
// namespaces, not Linux); empty where it can.
std::string WhyNoRunWithoutProc();

// Whether the output file at path is a regular file holding more than limit
// bytes (a device, such as /dev/full, holds none). Both RunChild's look at
// their child's output with it.
bool HoldsMoreThan(const std::filesystem::path& path, std::uintmax_t limit);

}  // namespace decrypt

#endif  // DECRYPT_APP_TESTING_CHILD_PROCESS_H_
