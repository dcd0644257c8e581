// OutputFile on POSIX systems: file descriptors, an unnamed new file where
// Linux offers one (O_TMPFILE) and a named one removed on interrupts
// elsewhere. See output_file.h.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "app/new_file_name.h"
#include "app/output_file.h"
#include "app/system_reason.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// The signals that end a run from outside and that a named new file is
// removed on.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Where Linux shows the files a process holds open, by number.
constexpr const char* kOwnFiles = "/proc/self/fd";

// Links followed at most from the result to its target, as the kernel does.
constexpr int kMaxLinks = 40;

// The path a symbolic link at `path` leads to at last. A link to a missing
// file leads to that file's path.
std::string FollowLinks(const std::string& link) {
  fs::path path = link;
  for (int i = 0; i < kMaxLinks; ++i) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;  // no link (any more)
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path.string();
}

// The folder that holds the file at path, as a path to open.
std::string FolderOf(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? "." : folder.string();
}

// The named new file that the ending signals remove: its path, and whether
// one exists. Written only while those signals are blocked.
char g_new_file[4096];
volatile std::sig_atomic_t g_has_new_file = 0;

// Removes the named new file, then ends the process by the signal, as it
// would have ended without this handler.
extern "C" void RemoveNewFileAndEnd(int signal_number) {
  if (g_has_new_file != 0) unlink(g_new_file);
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Blocks the ending signals while it lives, so that steps that must not be
// parted (creating a named file and noting it; linking and renaming) run
// whole; a signal sent meanwhile arrives when it ends.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int s : kEndingSignals) sigaddset(&ending, s);
    sigprocmask(SIG_BLOCK, &ending, &before_);
  }
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_{};  // the mask to restore
};

// Makes the ending signals remove the named new file, except those the
// process ignores (as under nohup), which stay ignored.
void RemoveNewFileOnEndingSignals() {
  for (const int s : kEndingSignals) {
    struct sigaction old {};
    sigaction(s, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction remove {};
    remove.sa_handler = RemoveNewFileAndEnd;
    sigemptyset(&remove.sa_mask);
    sigaction(s, &remove, nullptr);
  }
}

// Closes fd; returns whether that succeeded, with errno set when it did not.
bool Close(int& fd) {
  const int closing = std::exchange(fd, -1);
  return closing < 0 || close(closing) == 0;
}

// Closes the older result, open as fd, once a new file is to replace it.
// Held open, it would keep its pages in memory until the end of the run;
// let go, they are freed by the rename, in time to serve the memory that
// the result is read back into.
void LetGoOfTheOlder(int& fd) { Close(fd); }

}  // namespace

// How the new result is written.
enum class Way {
  kUnnamed,  // an unnamed new file, linked in at the end (Linux)
  kNamed,    // a named new file, renamed over the result
  kInPlace,  // the result itself, cut to size at the end
};

struct OutputFile::System {
  std::string target;  // the file replaced: the result, or its link's target
  int target_fd = -1;  // the result, open for writing (Open)
  mode_t mode = 0;     // the result's permission bits
  Way way = Way::kInPlace;
  int fd = -1;           // where the text goes: new file or target_fd
  std::string new_name;  // the named new file; empty while it has none
};

OutputFile::OutputFile(std::string name)
    : name_(std::move(name)), system_(std::make_unique<System>()) {}

OutputFile::~OutputFile() {
  System& s = *system_;
  if (s.fd != s.target_fd) Close(s.fd);
  Close(s.target_fd);
  if (!s.new_name.empty()) {
    const EndingSignalsHeld held;
    unlink(s.new_name.c_str());
    g_has_new_file = 0;
  }
}

void OutputFile::Open() {
  System& s = *system_;
  // Past a file size limit a write fails with EFBIG, which is reported,
  // instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  s.target = name_;
  struct stat st {};
  bool found = lstat(name_.c_str(), &st) == 0;
  if (found && S_ISLNK(st.st_mode)) {
    s.target = FollowLinks(name_);
    found = stat(s.target.c_str(), &st) == 0;
  }
  if (found && !S_ISREG(st.st_mode)) {
    return Fail("cannot open", "not a regular file");
  }
  errno = 0;
  // Non-blocking: a pipe put there since cannot hang the open.
  s.target_fd = open(s.target.c_str(),
                     O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                     0666);  // NOLINT(readability-magic-numbers): rw-rw-rw-
  if (s.target_fd < 0) return Fail("cannot open", SystemReason());
  if (fstat(s.target_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail("cannot open", "not a regular file");
  }
  s.mode = st.st_mode & 07777;  // NOLINT(readability-magic-numbers)
}

void OutputFile::Begin() {
  if (failed()) return;
  System& s = *system_;
  errno = 0;
#ifdef O_TMPFILE
  // An unnamed file is given its name through /proc, which a chroot may
  // lack.
  if (access(kOwnFiles, X_OK) == 0) {
    s.fd = open(FolderOf(s.target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                s.mode);
  }
  if (s.fd >= 0) {
    s.way = Way::kUnnamed;
    // The umask took some bits away.
    if (fchmod(s.fd, s.mode) != 0) return Fail("cannot write", SystemReason());
    LetGoOfTheOlder(s.target_fd);
    return;
  }
#endif
  // No unnamed files here, or none in this file system.
  {
    const EndingSignalsHeld held;
    for (int attempt = 0; attempt < 100 && s.fd < 0; ++attempt) {
      std::string name = NewFileName(s.target);
      errno = 0;
      s.fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (s.fd >= 0) {
        s.new_name = std::move(name);
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (s.fd >= 0 && s.new_name.size() < sizeof(g_new_file)) {
      std::memcpy(g_new_file, s.new_name.c_str(), s.new_name.size() + 1);
      g_has_new_file = 1;
      RemoveNewFileOnEndingSignals();
    }
  }
  if (s.fd >= 0) {
    s.way = Way::kNamed;
    if (fchmod(s.fd, s.mode) != 0) return Fail("cannot write", SystemReason());
    LetGoOfTheOlder(s.target_fd);
    return;
  }
  if (errno != EACCES && errno != EPERM && errno != EROFS) {
    return Fail("cannot write", SystemReason());  // a full disk, say
  }
  // The folder takes no new file, but the result itself is writable.
  s.way = Way::kInPlace;
  s.fd = s.target_fd;
}

long long OutputFile::WriteSome(const char* data, std::size_t n) {
  ssize_t done = 0;
  do {
    done = write(system_->fd, data, n);
  } while (done < 0 && errno == EINTR);
  return done;
}

void OutputFile::Commit() {
  if (failed()) return;
  System& s = *system_;
  errno = 0;
  if (s.way == Way::kInPlace) {
    if (ftruncate(s.fd, static_cast<off_t>(written_)) != 0) {
      return Fail("cannot truncate", SystemReason());
    }
    if (!Close(s.target_fd)) Fail("cannot write", SystemReason());
    s.fd = -1;
    return;
  }
  // From here to the rename no signal may leave a name behind.
  const EndingSignalsHeld held;
  if (s.way == Way::kUnnamed) {
    const std::string fd_path =
        std::string(kOwnFiles) + "/" + std::to_string(s.fd);
    for (int attempt = 0; attempt < 100 && s.new_name.empty(); ++attempt) {
      std::string name = NewFileName(s.target);
      errno = 0;
      if (linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, name.c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
        s.new_name = std::move(name);
      } else if (errno != EEXIST) {
        return Fail("cannot replace", SystemReason());
      }
    }
  }
  errno = 0;
  if (!Close(s.fd)) return Fail("cannot write", SystemReason());
  if (rename(s.new_name.c_str(), s.target.c_str()) != 0) {
    return Fail("cannot replace", SystemReason());
  }
  s.new_name.clear();
  g_has_new_file = 0;
}

}  // namespace decrypt
