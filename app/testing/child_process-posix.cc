// RunChild on POSIX systems: fork, then in the child the files, folder,
// limits, variables and user, then exec; the parent polls waitpid and the
// sizes of the output files. The Windows one is in child_process-win32.cc.

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/child_process.h"

namespace decrypt {
namespace {

constexpr uid_t kNobody = 65534;

// How often a running child is looked at while waiting for it.
constexpr std::chrono::milliseconds kPollInterval{2};

// In the child: reports the step that failed, with errno's reason, on its
// standard error, which the test then shows, and ends it with status 127.
[[noreturn]] void FailInChild(const char* what) {
  const int error = errno;
  const std::string report = std::string("cannot start the program: ") + what +
                             ": " + std::strerror(error) + "\n";
  static_cast<void>(write(STDERR_FILENO, report.data(), report.size()));
  _exit(127);
}

// In the child: limits the resource to n bytes. rlim_t is 32 bits wide on
// 32-bit Linux; a limit it cannot hold (or that would read as "no limit") is
// refused rather than cut.
void SetLimit(int resource, std::uintmax_t n) {
  if (n >= RLIM_INFINITY) {
    errno = EOVERFLOW;
    FailInChild("setrlimit");
  }
  const rlimit limit{static_cast<rlim_t>(n), static_cast<rlim_t>(n)};
  if (setrlimit(resource, &limit) != 0) FailInChild("setrlimit");
}

// In the child, between fork and exec: sends its output to the files, moves
// into its folder, sets its limit, variables and user, and runs the command.
// Never returns.
[[noreturn]] void ExecChild(const ChildSpec& spec, char* const* argv) {
  const int flags = O_WRONLY | O_CREAT | O_TRUNC;
  const int err = open(spec.stderr_path.c_str(), flags, 0644);
  if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(127);
  const int out = open(spec.stdout_path.c_str(), flags, 0644);
  if (out < 0 || dup2(out, STDOUT_FILENO) < 0) FailInChild("standard output");
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, STDIN_FILENO) < 0) FailInChild("standard input");
  if (chdir(spec.folder.c_str()) != 0) FailInChild("chdir");
  // The program is tested as a user starts it: these signals at their
  // default actions, whatever the test program does with them.
  for (const int s : {SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) {
    std::signal(s, SIG_DFL);
  }
  for (const int s : spec.ignored_signals) std::signal(s, SIG_IGN);
  if (spec.file_size_limit) SetLimit(RLIMIT_FSIZE, *spec.file_size_limit);
  if (spec.memory_limit) SetLimit(RLIMIT_AS, *spec.memory_limit);
  for (const auto& [name, value] : spec.env) {
    if (setenv(name.c_str(), value.c_str(), 1) != 0) FailInChild("setenv");
  }
  if (spec.as_nobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
                         setuid(kNobody) != 0)) {
    FailInChild("run as nobody");
  }
  if (spec.user) {
    const std::vector<gid_t> groups(spec.user->groups.begin(),
                                    spec.user->groups.end());
    if (setgroups(groups.size(), groups.data()) != 0 ||
        setresgid(spec.user->gid, spec.user->gid, spec.user->gid) != 0 ||
        setresuid(spec.user->uid, spec.user->uid, spec.user->uid) != 0) {
      FailInChild("run as another user");
    }
  }
  execvp(argv[0], argv);
  FailInChild(argv[0]);
}

// Whether the child wrote more than its output limit into either file.
bool WroteTooMuch(const ChildSpec& spec) {
  return HoldsMoreThan(spec.stdout_path, spec.output_limit) ||
         HoldsMoreThan(spec.stderr_path, spec.output_limit);
}

// Kills the child, which has not ended, and reaps it.
void Kill(pid_t pid) {
  kill(pid, SIGKILL);
  int raw = 0;
  waitpid(pid, &raw, 0);
}

// Waits for the child, sending it its signal when due, and killing it at
// its time limit or past its output limit.
ChildExit Wait(pid_t pid, const ChildSpec& spec) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(spec.time_limit);
  bool signalled = spec.signal == 0;
  ChildExit result;
  int raw = 0;
  while (true) {
    const pid_t done = waitpid(pid, &raw, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      result.error = std::string("waitpid: ") + std::strerror(errno);
      return result;
    }
    if (!signalled && (!spec.signal_when || spec.signal_when())) {
      kill(pid, spec.signal);
      signalled = true;
    }
    if (WroteTooMuch(spec)) {
      Kill(pid);
      result.too_much_output = true;
      return result;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      Kill(pid);
      result.timed_out = true;
      return result;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
  return result;
}

}  // namespace

ChildExit RunChild(const ChildSpec& spec) {
  std::vector<std::string> words = spec.command;
  std::vector<char*> argv(words.size() + 1, nullptr);  // ends in a null
  std::transform(words.begin(), words.end(), argv.begin(),
                 [](std::string& word) { return word.data(); });
  const pid_t pid = fork();
  if (pid < 0) return {.error = std::string("fork: ") + std::strerror(errno)};
  if (pid == 0) ExecChild(spec, argv.data());
  return Wait(pid, spec);
}

}  // namespace decrypt
