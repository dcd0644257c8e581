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

#include "app/access_list.h"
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

// Why a result is not replaced when its path has come to name another file
// since it was opened.
constexpr const char* kNoLongerTheFileOpened =
    "its path names another file than the one opened";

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

// Whether errno says that the system does not let this runner do what was
// asked (rather than that the call failed).
bool NotPermitted() { return errno == EPERM || errno == EACCES; }

// Whether errno, after fchown, says that this runner may not give the file
// that owner or group: not permitted, or (EINVAL) an id that a user
// namespace, as in a container, does not map.
bool MayNotGive() { return NotPermitted() || errno == EINVAL; }

// Copies the bytes of the file open as from, from its start, to the file
// open as to, from its start; returns false with errno set when a read or
// write fails.
bool CopyWhole(int from, int to) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  char block[kBlock];
  for (off_t at = 0;;) {
    const ssize_t got = pread(from, block, kBlock, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    for (ssize_t put = 0; put < got;) {
      const ssize_t done =
          pwrite(to, block + put, static_cast<std::size_t>(got - put), at);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      put += done;
      at += done;
    }
  }
}

}  // namespace

// How the new result is written.
enum class Way {
  kUnnamed,  // an unnamed new file, linked in at the end (Linux)
  kNamed,    // a named new file, renamed over the result
  kInPlace,  // the result itself, cut to size at the end
};

struct OutputFile::System {
  std::string target;     // the file replaced: the result, or its link's target
  int target_fd = -1;     // the result, open until it is replaced (Open)
  bool readable = false;  // whether target_fd may be read too
  struct stat older {};   // the result as Open found it
  std::string access_list;  // its POSIX access list; empty for none
  Way way = Way::kInPlace;
  int fd = -1;             // where the text goes: new file or target_fd
  std::string new_name;    // the named new file; empty while it has none
  int read_fd = -1;        // the result put in place, to read back (Commit)
  std::uint64_t read = 0;  // bytes ReadBack handed out so far
};

namespace {

// Gives the new file open as fd the owner and group of the older result
// (described by older),
// both where the runner may, the group alone where only that is allowed,
// then the older result's bits, less the set-user-ID and set-group-ID bits
// when the owner or the group could not be kept, then its access list (none
// when empty).
// Returns what failed ("" when nothing did), with errno set.
const char* KeepOwnerAndMode(const struct stat& older,
                             const std::string& access_list, int fd) {
  struct stat made {};
  if (fstat(fd, &made) != 0) return "cannot keep the owner of";
  bool kept = made.st_uid == older.st_uid && made.st_gid == older.st_gid;
  if (!kept) {
    errno = 0;
    kept = fchown(fd, older.st_uid, older.st_gid) == 0;
    // Else the group alone, where the runner belongs to it.
    const bool failed =
        !kept &&
        (!MayNotGive() || (made.st_gid != older.st_gid &&
                           fchown(fd, -1, older.st_gid) != 0 && !MayNotGive()));
    if (failed) return "cannot keep the owner of";
  }
  mode_t mode = older.st_mode & 07777;
  if (!kept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  errno = 0;
  if (fchmod(fd, mode) != 0) return "cannot set the permission bits of";
  if (!access_list.empty() && !WriteAccessList(fd, access_list)) {
    return "cannot keep the access list of";
  }
  return "";
}

// Whether the path target still names the file that Open reached, as
// older describes it.
bool StillNames(const std::string& target, const struct stat& older) {
  struct stat now {};
  return lstat(target.c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
         now.st_dev == older.st_dev && now.st_ino == older.st_ino;
}

// Whether the file now at the path target, to which name still leads, may
// be replaced in place of the older one it took the place of (as another
// run's result does): a regular file that this runner may open for writing,
// with the older one's owner, group, bits and access list, so that replacing
// it gives no one more and takes nothing from anyone. The file is opened at
// target itself, not followed there, so that the file looked at is the one
// at that path, even while other runs put theirs in place.
bool IsLikeTheOlder(const std::string& name, const std::string& target,
                    const struct stat& older, const std::string& access_list) {
  if (FollowLinks(name) != target) return false;
  const int fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK |
                                          O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat now {};
  std::string list;
  const bool like = fstat(fd, &now) == 0 && S_ISREG(now.st_mode) &&
                    now.st_uid == older.st_uid && now.st_gid == older.st_gid &&
                    now.st_mode == older.st_mode && ReadAccessList(fd, list) &&
                    list == access_list;
  close(fd);
  return like;
}

}  // namespace

OutputFile::OutputFile(std::string name)
    : name_(std::move(name)), system_(std::make_unique<System>()) {}

OutputFile::~OutputFile() {
  System& s = *system_;
  if (s.fd != s.target_fd) Close(s.fd);
  Close(s.target_fd);
  Close(s.read_fd);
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
  struct stat st {};
  if (stat(name_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return Fail("cannot open", "not a regular file");
  }
  // Opened by its name: the kernel follows a link there by its own rules.
  // For reading too where allowed, to read the result back if it is
  // written in place. Non-blocking: a pipe put there since cannot hang the
  // open.
  constexpr int kFlags = O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  constexpr mode_t kNewMode = 0666;  // rw-rw-rw-, less the umask
  errno = 0;
  s.target_fd = open(name_.c_str(), O_RDWR | kFlags, kNewMode);
  s.readable = s.target_fd >= 0;
  if (s.target_fd < 0 && errno == EACCES) {
    errno = 0;
    s.target_fd = open(name_.c_str(), O_WRONLY | kFlags, kNewMode);
  }
  if (s.target_fd < 0) return Fail("cannot open", SystemReason());
  if (fstat(s.target_fd, &s.older) != 0 || !S_ISREG(s.older.st_mode)) {
    return Fail("cannot open", "not a regular file");
  }
  s.target = FollowLinks(name_);
  errno = 0;
  if (!ReadAccessList(s.target_fd, s.access_list)) {
    return Fail("cannot open", SystemReason());
  }
}

void OutputFile::Begin() {
  if (failed()) return;
  System& s = *system_;
  errno = 0;
#ifdef O_TMPFILE
  // An unnamed file is given its name through /proc, which a chroot may
  // lack.
  if (access(kOwnFiles, X_OK) == 0) {
    s.fd = open(FolderOf(s.target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                0600);  // rw-------
  }
  if (s.fd >= 0) {
    s.way = Way::kUnnamed;
    return;
  }
#endif
  // No unnamed files here, or none in this file system.
  {
    const EndingSignalsHeld held;
    for (int attempt = 0; attempt < 100 && s.fd < 0; ++attempt) {
      std::string name = NewFileName(s.target);
      errno = 0;
      s.fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
  if (s.way == Way::kInPlace) return CommitInPlace();
  // Only now: a write by a runner without the privilege to keep them takes
  // the set-user-ID and set-group-ID bits away.
  if (const char* what = KeepOwnerAndMode(s.older, s.access_list, s.fd);
      *what != '\0') {
    return Fail(what, SystemReason());
  }
  // The new file stays open for reading back; the descriptor it was written
  // through is closed, so that a failure that only closing reports (as on
  // a network file system) stops the rename.
  errno = 0;
  s.read_fd = fcntl(s.fd, F_DUPFD_CLOEXEC, 0);
  if (s.read_fd < 0) return Fail("cannot write", SystemReason());
  if (!Close(s.fd)) return Fail("cannot write", SystemReason());
  bool refused = false;
  {
    // From here to the rename no signal may leave a name behind.
    const EndingSignalsHeld held;
    if (s.way == Way::kUnnamed) {
      const std::string fd_path =
          std::string(kOwnFiles) + "/" + std::to_string(s.read_fd);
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
    if (!StillNames(s.target, s.older) &&
        !IsLikeTheOlder(name_, s.target, s.older, s.access_list)) {
      return Fail("cannot replace", kNoLongerTheFileOpened);
    }
    errno = 0;
    if (rename(s.new_name.c_str(), s.target.c_str()) != 0) {
      if (!NotPermitted()) return Fail("cannot replace", SystemReason());
      refused = true;
    }
    if (refused) unlink(s.new_name.c_str());
    s.new_name.clear();
    g_has_new_file = 0;
  }
  if (refused) return CopyInPlace();
  errno = 0;
  if (!Close(s.target_fd)) Fail("cannot write", SystemReason());
}

void OutputFile::CommitInPlace() {
  System& s = *system_;
  errno = 0;
  if (ftruncate(s.target_fd, static_cast<off_t>(written_)) != 0) {
    return Fail("cannot truncate", SystemReason());
  }
  s.fd = -1;
  if (s.readable) {
    s.read_fd = fcntl(s.target_fd, F_DUPFD_CLOEXEC, 0);
    if (s.read_fd < 0) return Fail("cannot write", SystemReason());
  }
  if (!Close(s.target_fd)) Fail("cannot write", SystemReason());
}

void OutputFile::CopyInPlace() {
  System& s = *system_;
  errno = 0;
  if (!CopyWhole(s.read_fd, s.target_fd)) {
    return Fail("cannot write", SystemReason());
  }
  // What is read back is the new file, which holds the same bytes.
  s.readable = false;
  CommitInPlace();
}

long long OutputFile::ReadBack(char* data, std::size_t n) {
  System& s = *system_;
  if (s.read_fd < 0) {
    errno = EACCES;  // written in place, to a file this run may not read
    return -1;
  }
  ssize_t done = 0;
  do {
    done = pread(s.read_fd, data, n, static_cast<off_t>(s.read));
  } while (done < 0 && errno == EINTR);
  if (done > 0) s.read += static_cast<std::uint64_t>(done);
  return done;
}

}  // namespace decrypt
