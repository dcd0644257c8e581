// OutputFile on POSIX systems: file descriptors, an unnamed new file where
// Linux offers one (O_TMPFILE) and a named one removed on interrupts
// elsewhere. See output_file.h.
//
// The result's path is looked up by name once, by the open that the kernel's
// link rules apply to. From then on the run works through descriptors alone:
// the folder that holds the file opened, reached by FileFolder without
// following a path string again and confirmed to hold that very file, and
// the files' own descriptors. The new file is made, named, checked, renamed
// and removed in that folder by the *at calls, so that a link or folder on
// the way that someone swaps meanwhile cannot send any of these steps
// elsewhere.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>

#include "app/access_list.h"
#include "app/file_folder.h"
#include "app/new_file_name.h"
#include "app/output_file.h"
#include "app/sticky_folder.h"
#include "app/system_reason.h"

namespace decrypt {
namespace {

// The signals that end a run from outside and that a named new file is
// removed on.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Where Linux shows the files a process holds open, by number.
constexpr const char* kOwnFiles = "/proc/self/fd";

// Why a result is not replaced when its path has come to name another file
// since it was opened.
constexpr const char* kNoLongerTheFileOpened =
    "its path names another file than the one opened";

// How often the result is opened again before the run gives up, where its
// path keeps changing between the open and the look at its folder (another
// run's result put in place meanwhile, say) or it is missing, then there,
// then missing again as others make and remove it.
constexpr int kOpenAttempts = 100;

// How the result is opened by name: without any access to it where the
// system can (Linux's O_PATH: no right on the file is needed and nothing of
// it is opened but its place), so that what the name leads to is known
// before anything is opened for reading or writing. Elsewhere it is opened
// for reading, non-blocking, so that a pipe put there cannot hang the open;
// a result that the runner may write but not read is then refused there.
#ifdef O_PATH
constexpr int kByName = O_PATH | O_CLOEXEC;
#else
constexpr int kByName = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif

// The flags of every open for reading or writing: a pipe or terminal
// can never hang the run or become its terminal.
constexpr int kIoFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The named new file that the ending signals remove: the folder that holds
// it, its name there, and whether one exists. Written only while those
// signals are blocked.
volatile std::sig_atomic_t g_folder = -1;
char g_new_file[4096];
volatile std::sig_atomic_t g_has_new_file = 0;

// Removes the named new file, then ends the process by the signal, as it
// would have ended without this handler.
extern "C" void RemoveNewFileAndEnd(int signal_number) {
  if (g_has_new_file != 0) unlinkat(g_folder, g_new_file, 0);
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

// Whether a and b describe the same file.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the entry `base` of the folder open as folder is, itself and not
// through a link, the file that `file` describes.
bool EntryIs(int folder, const std::string& base, const struct stat& file) {
  struct stat now {};
  return fstatat(folder, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(now.st_mode) && SameFile(now, file);
}

// Opens again, for reading or writing as flags say, the regular file that
// `file` describes, held as placed (opened without access where the system
// can) and found as the entry `base` of the folder open as folder. Through
// /proc the very file held is opened, whatever its name leads to by now,
// with the full check of the runner's rights. Where /proc is missing (a
// chroot without it, systems other than Linux) it is opened by its entry,
// never through a link, and refused when that entry has come to be another
// file meanwhile (changed is then set). What that gives up: whatever was
// put at the entry in that instant, a pipe or a device too, is opened
// (non-blocking, and neither read nor written) before it is refused.
// Returns -1 with errno set on failure.
int Reopen(int placed, int folder, const std::string& base,
           const struct stat& file, int flags, bool& changed) {
  changed = false;
  const std::string own = std::string(kOwnFiles) + "/" + std::to_string(placed);
  int fd = open(own.c_str(), flags | kIoFlags);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = openat(folder, base.c_str(), flags | kIoFlags | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat now {};
  if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || !SameFile(now, file)) {
    close(fd);
    changed = true;
    errno = ESTALE;
    return -1;
  }
  return fd;
}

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
  int placed = -1;          // the result as opened by name, without access
  FileFolder folder;        // the folder that holds it, and its name there
  int target_fd = -1;       // the result, open until it is replaced (Open)
  bool readable = false;    // whether target_fd may be read too
  struct stat older {};     // the result as Open found it
  std::string access_list;  // its POSIX access list; empty for none
  Way way = Way::kInPlace;
  int fd = -1;             // where the text goes: new file or target_fd
  std::string new_name;    // the named new file in folder; empty if none
  int read_fd = -1;        // the result put in place, to read back (Commit)
  std::uint64_t read = 0;  // bytes ReadBack handed out so far
};

namespace {

// Gives the new file open as fd the owner and group of the older result
// (described by older),
// both where the runner may, the group alone where only that is allowed,
// then the older result's access list, or none where it had none (whatever
// the new file inherited from its folder's default list), then its bits,
// less the set-user-ID and set-group-ID bits when the owner or the group
// could not be kept. The list goes first: while a file has one, its mode's
// group bits are the list's mask.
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
  errno = 0;
  if (access_list.empty() ? !RemoveAccessList(fd)
                          : !WriteAccessList(fd, access_list)) {
    return "cannot keep the access list of";
  }
  mode_t mode = older.st_mode & 07777;
  if (!kept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  errno = 0;
  if (fchmod(fd, mode) != 0) return "cannot set the permission bits of";
  return "";
}

// Whether the file now at the entry base of the folder open as folder may
// be replaced in place of the older one it took the place of (as another
// run's result does): a regular file that this runner may open for writing,
// with the older one's owner, group, bits and access list, so that replacing
// it gives no one more and takes nothing from anyone. The entry itself is
// looked at, not followed, so that the file looked at is the one there, even
// while other runs put theirs in place.
bool IsLikeTheOlder(int folder, const std::string& base,
                    const struct stat& older, const std::string& access_list) {
  int placed = openat(folder, base.c_str(), kByName | O_NOFOLLOW);
  if (placed < 0) return false;
  struct stat now {};
  bool like = fstat(placed, &now) == 0 && S_ISREG(now.st_mode) &&
              now.st_uid == older.st_uid && now.st_gid == older.st_gid &&
              now.st_mode == older.st_mode;
  bool changed = false;
  const int fd =
      like ? Reopen(placed, folder, base, now, O_WRONLY, changed) : -1;
  close(placed);
  std::string list;
  like = fd >= 0 && ReadAccessList(fd, list) && list == access_list;
  if (fd >= 0) close(fd);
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
    unlinkat(s.folder.fd(), s.new_name.c_str(), 0);
    g_has_new_file = 0;
  }
  Close(s.placed);
}

void OutputFile::Open() {
  System& s = *system_;
  // Past a file size limit a write fails with EFBIG, which is reported,
  // instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Opened by its name: the kernel follows a link there by its own rules.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    errno = 0;
    s.placed = open(name_.c_str(), kByName);
    if (s.placed < 0 && errno != ENOENT) {
      return Fail("cannot open", SystemReason());
    }
    if (s.placed >= 0 ? OpenExisting() : CreateMissing()) return;
  }
  // The path kept changing under the run: another file each time.
  Fail("cannot replace", kNoLongerTheFileOpened);
}

bool OutputFile::OpenExisting() {
  System& s = *system_;
  if (fstat(s.placed, &s.older) != 0 || !S_ISREG(s.older.st_mode)) {
    Fail("cannot open", "not a regular file");
    return true;
  }
  // The folder that holds the file opened, which must show it under its
  // name: else the path was changed in between (as another run's result
  // put in place does), and it is opened again.
  const struct stat* entry = s.folder.Reach(name_) ? s.folder.entry() : nullptr;
  if (entry == nullptr || !S_ISREG(entry->st_mode) ||
      !SameFile(*entry, s.older)) {
    Close(s.placed);
    return false;
  }
  // Another's file planted in a shared sticky folder: refused as the
  // kernel refuses an open that may create it there.
  struct stat folder {};
  if (fstat(s.folder.fd(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
      StickyFolderRefuses(ProtectedRegularLevel(), folder, s.older,
                          geteuid())) {
    errno = EACCES;
    Fail("cannot open", SystemReason());
    return true;
  }
  // For reading too where allowed, to read the result back if it is
  // written in place.
  bool changed = false;
  errno = 0;
  s.target_fd = Reopen(s.placed, s.folder.fd(), s.folder.base(), s.older,
                       O_RDWR, changed);
  s.readable = s.target_fd >= 0;
  if (s.target_fd < 0 && errno == EACCES) {
    errno = 0;
    s.target_fd = Reopen(s.placed, s.folder.fd(), s.folder.base(), s.older,
                         O_WRONLY, changed);
  }
  if (changed) {
    Close(s.placed);
    return false;
  }
  if (s.target_fd < 0) {
    Fail("cannot open", SystemReason());
  } else {
    ReadOlderAccessList();
  }
  return true;
}

bool OutputFile::CreateMissing() {
  System& s = *system_;
  // Made where the name leads, a link's missing target included, as an open
  // that creates it would; only a regular file can come of an exclusive
  // create, which refuses whatever is there by now (then it is looked for
  // again).
  errno = 0;
  if (!s.folder.Reach(name_)) {
    Fail("cannot open", SystemReason());
    return true;
  }
  constexpr mode_t kNewMode = 0666;  // rw-rw-rw-, less the umask
  errno = 0;
  s.target_fd =
      openat(s.folder.fd(), s.folder.base().c_str(),
             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | kIoFlags, kNewMode);
  if (s.target_fd < 0 && errno == EEXIST) return false;
  if (s.target_fd < 0 || fstat(s.target_fd, &s.older) != 0) {
    Fail("cannot open", SystemReason());
    return true;
  }
  s.readable = true;
  // The kernel's link rules decide, as for an open by name that creates the
  // file: the name must lead to the file made. Else it is removed again.
  errno = 0;
  s.placed = open(name_.c_str(), kByName);
  struct stat reached {};
  if (s.placed < 0 || fstat(s.placed, &reached) != 0 ||
      !SameFile(reached, s.older)) {
    const std::string reason =
        s.placed < 0 ? SystemReason() : kNoLongerTheFileOpened;
    if (EntryIs(s.folder.fd(), s.folder.base(), s.older)) {
      unlinkat(s.folder.fd(), s.folder.base().c_str(), 0);
    }
    Fail(s.placed < 0 ? "cannot open" : "cannot replace", reason);
    return true;
  }
  ReadOlderAccessList();
  return true;
}

void OutputFile::ReadOlderAccessList() {
  System& s = *system_;
  errno = 0;
  if (!ReadAccessList(s.target_fd, s.access_list)) {
    Fail("cannot open", SystemReason());
  }
}

void OutputFile::Begin() {
  if (failed()) return;
  System& s = *system_;
  const int folder = s.folder.fd();
  // A folder whose entries can be neither renamed nor removed (append-only,
  // immutable) would keep any new file's name for good: the result is
  // written in place there, before any name is made.
  if (s.folder.KeepsItsEntries()) {
    s.way = Way::kInPlace;
    s.fd = s.target_fd;
    return;
  }
  errno = 0;
#ifdef O_TMPFILE
  // An unnamed file is given its name through /proc, which a chroot may
  // lack.
  if (access(kOwnFiles, X_OK) == 0) {
    s.fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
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
      std::string name = NewFileName(s.folder.base());
      errno = 0;
      s.fd = openat(folder, name.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (s.fd >= 0) {
        s.new_name = std::move(name);
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (s.fd >= 0 && s.new_name.size() < sizeof(g_new_file)) {
      std::memcpy(g_new_file, s.new_name.c_str(), s.new_name.size() + 1);
      g_folder = folder;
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
  const int folder = s.folder.fd();
  const char* const base = s.folder.base().c_str();
  bool refused = false;
  {
    // From here to the rename no signal may leave a name behind.
    const EndingSignalsHeld held;
    if (s.way == Way::kUnnamed) {
      const std::string fd_path =
          std::string(kOwnFiles) + "/" + std::to_string(s.read_fd);
      for (int attempt = 0; attempt < 100 && s.new_name.empty(); ++attempt) {
        std::string name = NewFileName(s.folder.base());
        errno = 0;
        if (linkat(AT_FDCWD, fd_path.c_str(), folder, name.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
          s.new_name = std::move(name);
        } else if (errno != EEXIST) {
          return Fail("cannot replace", SystemReason());
        }
      }
    }
    if (!EntryIs(folder, s.folder.base(), s.older) &&
        !IsLikeTheOlder(folder, s.folder.base(), s.older, s.access_list)) {
      return Fail("cannot replace", kNoLongerTheFileOpened);
    }
    errno = 0;
    if (renameat(folder, s.new_name.c_str(), folder, base) != 0) {
      if (!NotPermitted()) return Fail("cannot replace", SystemReason());
      refused = true;
    }
    if (refused) unlinkat(folder, s.new_name.c_str(), 0);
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
