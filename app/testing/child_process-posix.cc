// RunChild on POSIX systems: fork, then in the child the files, a mount
// namespace without /proc where asked, the folder, limits and user, then
// exec with the variables; the parent polls waitpid and the sizes of the
// output files. The Windows one is in child_process-win32.cc.
//
// Tests start children from several threads at once, so the child, a copy
// of a threaded process, makes only system calls on what it was handed
// between fork and exec: the files and the folder are opened, and all that
// allocates (the variables, the groups, the program's path) is made, in the
// parent. Anything more can deadlock on a lock that another thread held at
// the fork: under qemu with a library folder (-L), every call on an
// absolute path takes such a lock, and children that opened their output
// files by name hung before their exec while other threads looked at
// theirs. Their output is measured through descriptors for the same
// reason, and a child that leaves /proc behind does so by paths relative to
// the top folder, opened in the parent.

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/child_process.h"

namespace decrypt {
namespace {

constexpr uid_t kNobody = 65534;

// Held by the harness's threads while they look paths up or fork.
std::mutex g_paths;

// How often a running child is looked at while waiting for it.
constexpr std::chrono::milliseconds kPollInterval{2};

// In the child: writes text to its standard error.
void WriteInChild(const char* text) {
  static_cast<void>(write(STDERR_FILENO, text, std::strlen(text)));
}

// In the child: reports the step that failed, with errno's reason, on its
// standard error, which the test then shows, and ends it with status 127.
[[noreturn]] void FailInChild(const char* what) {
  const char* reason = std::strerror(errno);
  for (const char* part :
       {"cannot start the program: ", what, ": ", reason, "\n"}) {
    WriteInChild(part);
  }
  _exit(127);
}

// What the child needs, made ready in the parent: arrays that exec takes,
// over strings that the plan owns (so it is neither copied nor moved).
struct ExecPlan {
  ExecPlan() = default;
  ExecPlan(const ExecPlan&) = delete;
  ExecPlan& operator=(const ExecPlan&) = delete;

  std::string program;             // the path to run: command[0], found in PATH
  std::vector<std::string> words;  // the command
  std::vector<std::string> settings;  // the environment, NAME=value
  std::vector<char*> argv;            // words, then a null
  std::vector<char*> envp;            // settings, then a null
  std::vector<gid_t> groups;          // the other user's groups, if any
  int err = -1;                       // standard error's file, or -1
  int out = -1;                       // standard output's file, or -1
  int in = -1;                        // /dev/null, or -1
  int folder = -1;                    // the working folder, or -1
  int top = -1;                       // the top folder (OpenTop), or -1
  int err_errno = 0;                  // why err is -1
  int out_errno = 0;                  // why out is -1
  int in_errno = 0;                   // why in is -1
  int folder_errno = 0;               // why folder is -1
  int top_errno = 0;                  // why top is -1
  ~ExecPlan() {
    for (const int fd : {err, out, in, folder, top}) {
      if (fd >= 0) close(fd);
    }
  }
};

// Opens path with flags (close-on-exec: a child's dup2 keeps its copy);
// returns the descriptor, or -1 with why set to errno.
int OpenForChild(const char* path, int flags, int& why) {
  const int fd = open(path, flags | O_CLOEXEC, 0644);
  why = fd < 0 ? errno : 0;
  return fd;
}

// Opens the top folder, where /proc is mounted: this process's root, as
// /proc/self/root shows it (under a user-mode emulator with a folder of the
// emulated system's libraries, "/" by name is that folder), else "/".
// Returns the descriptor, or -1 with why set to errno.
int OpenTop(int& why) {
  const int fd = OpenForChild("/proc/self/root", O_RDONLY | O_DIRECTORY, why);
  return fd >= 0 ? fd : OpenForChild("/", O_RDONLY | O_DIRECTORY, why);
}

// The path that execvp would run for word: word itself where it holds a
// slash, else the first executable file of that name in PATH.
std::string FindProgram(const std::string& word) {
  if (word.find('/') != std::string::npos) return word;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= folders.size();) {
    std::size_t end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(at, end - at);
    std::string candidate = folder.empty() ? "." : folder;
    candidate.append("/").append(word);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return word;  // exec then fails, saying so
}

// Points each of the strings' data into pointers, ending in a null.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers(strings.size() + 1, nullptr);
  std::transform(strings.begin(), strings.end(), pointers.begin(),
                 [](std::string& s) { return s.data(); });
  return pointers;
}

// Fills plan for spec: its command, and this process's environment with
// spec's variables set over it.
void Plan(const ChildSpec& spec, ExecPlan& plan) {
  plan.words = spec.command;
  plan.program = plan.words.empty() ? "" : FindProgram(plan.words[0]);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string setting = *entry;
    const std::string name = setting.substr(0, setting.find('='));
    const bool replaced =
        std::any_of(spec.env.begin(), spec.env.end(),
                    [&name](const auto& pair) { return pair.first == name; });
    if (!replaced) plan.settings.push_back(setting);
  }
  for (const auto& [name, value] : spec.env) {
    plan.settings.push_back(std::string(name).append("=").append(value));
  }
  plan.argv = Pointers(plan.words);
  plan.envp = Pointers(plan.settings);
  if (spec.user) {
    plan.groups.assign(spec.user->groups.begin(), spec.user->groups.end());
  }
  const int flags = O_WRONLY | O_CREAT | O_TRUNC;
  plan.err = OpenForChild(spec.stderr_path.c_str(), flags, plan.err_errno);
  plan.out = OpenForChild(spec.stdout_path.c_str(), flags, plan.out_errno);
  plan.in = OpenForChild("/dev/null", O_RDONLY, plan.in_errno);
  plan.folder = OpenForChild(spec.folder.c_str(), O_RDONLY | O_DIRECTORY,
                             plan.folder_errno);
  if (spec.without_proc) plan.top = OpenTop(plan.top_errno);
}

// Moves this process into a mount namespace of its own, whose mounts reach
// no other, and unmounts /proc there, each mount stacked on it, working
// from the top folder open as top: the working folder is that folder, which
// the move takes into the new namespace (top itself stays in the old one).
// System calls only. Returns 0, or the errno of the step that failed
// (EEXIST where /proc still shows this process).
int LeaveProc(int top) {
#ifdef __linux__
  if (fchdir(top) != 0 || unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, ".", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return errno;
  }
  while (umount2("proc", MNT_DETACH) == 0) {
  }
  if (errno != EINVAL) return errno;  // EINVAL: no longer a mount point
  return faccessat(AT_FDCWD, "proc/self", F_OK, 0) == 0 ? EEXIST : 0;
#else
  static_cast<void>(top);
  return ENOSYS;
#endif
}

// In the child: leaves /proc behind (LeaveProc), or ends it, saying why.
void LeaveProcInChild(const ExecPlan& plan) {
  errno = plan.top < 0 ? plan.top_errno : LeaveProc(plan.top);
  if (errno != 0) FailInChild("a mount namespace without /proc");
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
// into its folder, sets its limits and user, and runs the command with the
// plan's variables. System calls only. Never returns.
[[noreturn]] void ExecChild(const ChildSpec& spec, const ExecPlan& plan) {
  if (plan.err < 0 || dup2(plan.err, STDERR_FILENO) < 0) _exit(127);
  errno = plan.out_errno;
  if (plan.out < 0 || dup2(plan.out, STDOUT_FILENO) < 0) {
    FailInChild("standard output");
  }
  errno = plan.in_errno;
  if (plan.in < 0 || dup2(plan.in, STDIN_FILENO) < 0) {
    FailInChild("standard input");
  }
  if (spec.without_proc) LeaveProcInChild(plan);
  errno = plan.folder_errno;
  if (plan.folder < 0 || fchdir(plan.folder) != 0) FailInChild("chdir");
  // The program is tested as a user starts it: these signals at their
  // default actions, whatever the test program does with them.
  for (const int s : {SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    std::signal(s, SIG_DFL);
  }
  for (const int s : spec.ignored_signals) std::signal(s, SIG_IGN);
  if (spec.file_size_limit) SetLimit(RLIMIT_FSIZE, *spec.file_size_limit);
  if (spec.memory_limit) SetLimit(RLIMIT_AS, *spec.memory_limit);
  if (spec.stack_limit) SetLimit(RLIMIT_STACK, *spec.stack_limit);
  if (spec.open_files_limit) SetLimit(RLIMIT_NOFILE, *spec.open_files_limit);
  if (spec.as_nobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
                         setuid(kNobody) != 0)) {
    FailInChild("run as nobody");
  }
  if (spec.user) {
    if (setgroups(plan.groups.size(), plan.groups.data()) != 0 ||
        setresgid(spec.user->gid, spec.user->gid, spec.user->gid) != 0 ||
        setresuid(spec.user->uid, spec.user->uid, spec.user->uid) != 0) {
      FailInChild("run as another user");
    }
  }
  if (spec.stdin_closed && close(STDIN_FILENO) != 0) {
    FailInChild("closing standard input");
  }
  if (spec.in_process) _exit(spec.in_process());
  execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  FailInChild(plan.program.c_str());
}

// Whether the file open as fd holds more than limit bytes.
bool HoldsMoreThan(int fd, std::uintmax_t limit) {
  struct stat st {};
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uintmax_t>(st.st_size) > limit;
}

// Whether the child wrote more than its output limit into either file,
// looked at through the parent's descriptors rather than their names.
bool WroteTooMuch(const ChildSpec& spec, const ExecPlan& plan) {
  return HoldsMoreThan(plan.out, spec.output_limit) ||
         HoldsMoreThan(plan.err, spec.output_limit);
}

// Kills the child, which has not ended, and reaps it.
void Kill(pid_t pid) {
  kill(pid, SIGKILL);
  int raw = 0;
  waitpid(pid, &raw, 0);
}

// Waits for the child, sending it its signal when due, and killing it at
// its time limit or past its output limit.
ChildExit Wait(pid_t pid, const ChildSpec& spec, const ExecPlan& plan) {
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
    if (WroteTooMuch(spec, plan)) {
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

std::string WhyNoRunWithoutProc() {
#ifndef __linux__
  return "only Linux has mount namespaces";
#else
  if (geteuid() != 0) return "only root may unmount /proc";
  // A child takes the same steps and exits with what became of them.
  ExecPlan plan;
  pid_t pid = -1;
  {
    const std::lock_guard<std::mutex> paths_held(g_paths);
    plan.top = OpenTop(plan.top_errno);
    pid = fork();
  }
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) _exit(plan.top < 0 ? plan.top_errno : LeaveProc(plan.top));
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(raw)) return "the child that tried to leave /proc crashed";
  if (WEXITSTATUS(raw) == 0) return "";
  return std::string("no mount namespace without /proc here: ") +
         std::strerror(WEXITSTATUS(raw));
#endif
}

ChildExit RunChild(const ChildSpec& spec) {
  ExecPlan plan;
  pid_t pid = -1;
  {
    // No thread of the harness looks a path up while another forks (see
    // the top of this file), and one forks at a time.
    const std::lock_guard<std::mutex> paths_held(g_paths);
    Plan(spec, plan);
    pid = fork();
  }
  if (pid < 0) return {.error = std::string("fork: ") + std::strerror(errno)};
  if (pid == 0) ExecChild(spec, plan);
  return Wait(pid, spec, plan);
}

}  // namespace decrypt
