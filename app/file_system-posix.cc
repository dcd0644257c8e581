// FileSystem on POSIX systems (Linux first): the input read, and the result
// replaced through the folder and the files held open, by the *at calls.
// See file_system.h; the reasons behind each step are in
// docs/development.md ("Replacing the result").
//
// The result is looked up by its name once, by an open the kernel's link
// rules apply to (without access to it where Linux allows: O_PATH). From
// then on the run works through what it holds: the folder that holds the
// file opened, reached by FileFolder's own walk of the path and found to
// show that very file under its name, and the files' own descriptors. The
// older file is opened again for writing through /proc/self/fd, or where
// /proc is missing by its entry in the held folder, looked at first and
// never through a link. A new file is made in the held folder, unnamed
// where Linux offers it (O_TMPFILE) and else under a hidden name, and is
// put in place at the commit: over the older file by a rename, or where
// none is under the result's name by a link or a rename that replaces
// nothing. Where the folder takes no new file, would keep its name for good
// (append-only, immutable), or refuses the rename (a sticky folder over
// another user's file, a file mounted over the name), the result is written
// in place under a lock, so that such runs take turns.
//
// While a new file has a name that is not yet in place, every signal whose
// default action ends the process removes it first (the ending signals,
// below); the steps that give it a name and put it in place run with every
// signal held back.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "app/access_list.h"
#include "app/block_size.h"
#include "app/call_faults.h"
#include "app/file_folder.h"
#include "app/file_system.h"
#include "app/new_file_name.h"
#include "app/sticky_folder.h"

namespace decrypt {
namespace {

// --- Descriptors ------------------------------------------------------------

// A file descriptor, owned: closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

  // Closes it, whatever the close says.
  void Reset() {
    if (fd_ >= 0) close(std::exchange(fd_, -1));
  }

  // Closes it: close's own return, errno set where it failed (the
  // descriptor is gone either way).
  int Close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 ? 0 : close(fd);
  }

 private:
  int fd_ = -1;
};

// --- The calls a test may fail ----------------------------------------------

// The calls inside the steps, as a test may make them fail (call_faults.h);
// nothing is asked in the program.
class Calls {
 public:
  explicit Calls(CallFaults* faults) : faults_(faults) {}

  // Whether the test fails the call `call` on the entry `name` of the
  // result's folder: errno is then its code.
  bool Refused(const char* call, const std::string& name = "") const {
    if (faults_ == nullptr) return false;
    const int error = faults_->Before(call, name);
    if (error == 0) return false;
    errno = error;
    return true;
  }

  // The bytes of n that one write inside a step writes at most.
  std::size_t AtMost(std::size_t n) const {
    return faults_ == nullptr ? n
                              : std::max<std::size_t>(faults_->AtMost(n), 1);
  }

 private:
  CallFaults* faults_;  // not owned; none in the program
};

// --- The ending signals -----------------------------------------------------

// The new file that the ending signals remove: its folder and its name
// there. Written only while every signal is held back.
volatile std::sig_atomic_t g_noted = 0;
int g_noted_folder = -1;
char g_noted_name[NAME_MAX + 1];

// Removes the noted new file, then ends the process by the signal, as it
// would have ended without this handler.
extern "C" void RemoveNewFileAndEnd(int signal_number) {
  if (g_noted != 0) unlinkat(g_noted_folder, g_noted_name, 0);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// The signals whose default action ends the process, but for SIGKILL and
// SIGSTOP, which no process can catch; the real-time ones besides.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// Has each ending signal that is at its default action remove the noted new
// file before it ends the process. One the process was started to ignore
// (as under nohup) stays ignored.
void HandleEndingSignals() {
  auto handle = [](int s) {
    struct sigaction now {};
    if (sigaction(s, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) {
      return;  // ignored, or handled already
    }
    struct sigaction remove {};
    remove.sa_handler = RemoveNewFileAndEnd;
    sigemptyset(&remove.sa_mask);
    sigaction(s, &remove, nullptr);
  };
  for (const int s : kEndingSignals) handle(s);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) handle(s);
#endif
}

// Holds every signal back while it lives, so that steps that must not be
// parted (making a named file and noting it; naming and renaming one) run
// whole; a signal sent meanwhile arrives when it ends.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_{};  // the mask to put back
};

// Notes the new file `name` in the folder open as folder for the ending
// signals to remove. REQUIRES: signals held; name no longer than NAME_MAX.
void NoteNewFile(int folder, const std::string& name) {
  std::memcpy(g_noted_name, name.c_str(), name.size() + 1);
  g_noted_folder = folder;
  g_noted = 1;
  HandleEndingSignals();
}

// Makes the ending signals remove nothing.
void ForgetNewFile() { g_noted = 0; }

// --- Small helpers ----------------------------------------------------------

// Where Linux shows the files a process holds open, by number.
constexpr const char* kOwnFiles = "/proc/self/fd";

// The path of the file open as fd in /proc/self/fd.
std::string OwnFile(int fd) {
  return std::string(kOwnFiles) + "/" + std::to_string(fd);
}

// How a file is opened to learn what it is, before anything of it is opened
// for reading or writing: without access to it where Linux allows (O_PATH:
// no right on the file is needed and nothing of it is opened but its
// place); elsewhere for reading, non-blocking, so that a pipe cannot hang
// the open.
#ifdef O_PATH
constexpr int kPlaceOnly = O_PATH | O_CLOEXEC;
#else
constexpr int kPlaceOnly = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif

// The flags of every open of a result for reading or writing: a pipe or a
// terminal can neither hang the run nor become its terminal.
constexpr int kIoFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// How often the result's name is looked at again while it keeps changing
// between two looks (another run's result put in place meanwhile, say).
constexpr int kLooks = 100;

// The failure of action with errno.
FileStatus Failed(Action action) { return FileStatus::Errno(action, errno); }

// Whether a and b describe the same file.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether error says this runner may not do it, rather than a failing call.
bool NotPermitted(int error) { return error == EPERM || error == EACCES; }

// Whether error, of a chown, says this runner may not give that owner or
// group: not permitted, or (EINVAL) an id the user namespace, as in a
// container, does not map.
bool MayNotGive(int error) { return NotPermitted(error) || error == EINVAL; }

// Whether error, of an open of a held folder's entry that follows no link,
// says the entry is gone or another kind of file by now: its name changed
// meanwhile.
bool EntryChanged(int error) {
  return error == ENOENT || error == ELOOP || error == ENXIO;
}

// Whether error, of an O_TMPFILE open, says there are no unnamed files here.
bool NoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP || error == EISDIR ||
         error == EINVAL;
}

// Whether error, of a flock, says the file system has no locks to take.
bool NoLocks(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP ||
         error == ENOSYS || error == EINVAL;
}

// The reason a name holds another file than the one opened, by its type.
ResultError OtherFile(mode_t mode) {
  if (S_ISLNK(mode)) return ResultError::kPathNamesLink;
  if (S_ISDIR(mode)) return ResultError::kPathNamesFolder;
  if (S_ISREG(mode)) return ResultError::kPathChanged;
  return ResultError::kPathNamesSpecial;
}

// Takes an exclusive lock on the file open as fd, waiting for it.
int LockWhole(int fd) {
  int done = 0;
  do {
    done = flock(fd, LOCK_EX);
  } while (done != 0 && errno == EINTR);
  return done;
}

// Renames `from` to `to` in the folder open as folder where nothing is named
// `to` (EEXIST where something is): by a rename that replaces nothing, or
// where the file system has none, by a link to `to` and the removal of
// `from`.
int RenameNoReplace(int folder, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
  if (linkat(folder, from, folder, to, 0) != 0) return -1;
  unlinkat(folder, from, 0);  // the result's own name stays either way
  return 0;
}

// --- The input --------------------------------------------------------------

class PosixInput final : public InputFile {
 public:
  explicit PosixInput(Fd fd) : fd_(std::move(fd)) {}

  FileStatus Read(char* data, std::size_t n, std::size_t& got) override {
    got = 0;
    ssize_t done = 0;
    do {
      done = read(fd_.get(), data, n);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return Failed(Action::kReadInput);
    got = static_cast<std::size_t>(done);
    return {};
  }

 private:
  Fd fd_;  // decrypt.txt
};

// --- The result -------------------------------------------------------------

// Where the result is: the folder that holds it, reached once and held,
// and the older result in it, held open to be written (and read where
// allowed), or none where the result is new. Open finds them; the result's
// steps work through them alone.
class ResultPlace {
 public:
  ResultPlace(Calls calls, std::string name)
      : calls_(calls), name_(std::move(name)) {}

  // Looks at the result until its path holds still; see
  // FileSystem::OpenResult.
  FileStatus Open();

  // Takes the regular file `file`, which is the held folder's entry, as the
  // older result: refused by the sticky-folder rule as the kernel refuses
  // it, else opened again to be written (and read where allowed), through
  // placed where that is the file opened by name. Sets changed where the
  // entry has become another file meanwhile.
  FileStatus Hold(const struct stat& file, const Fd* placed, bool& changed);

  // Takes made, the file `file` that the run made under the result's own
  // name, as the older result, to be written in place.
  void HoldMade(Fd made, const struct stat& file);

  // Whether this process's files can be reached by number in /proc.
  bool OwnFilesReachable();

  int folder_fd() const { return folder_.fd(); }              // the folder held
  const std::string& base() const { return folder_.base(); }  // name there
  // Whether the folder would keep a name for good (file_folder.h).
  bool KeepsItsEntries() const { return folder_.KeepsItsEntries(); }
  bool has_older() const { return older_.ok(); }  // whether there is one
  int older_fd() const { return older_.get(); }   // the older result
  bool readable() const { return readable_; }     // whether it may be read
  // Which file the older result is.
  const struct stat& older_info() const { return older_info_; }

 private:
  // One look at the result by its name: sets again where its path changed
  // in between, to look again.
  FileStatus OpenOnce(bool& again);
  // The end of OpenOnce where the name led to a file, placed.
  FileStatus OpenExisting(const Fd& placed, bool& again);
  // The end of OpenOnce where the name led nowhere.
  FileStatus OpenMissing(bool& again);
  // Opens the file again for access (O_RDWR or O_WRONLY) into older_.
  FileStatus Reopen(const struct stat& file, const Fd* placed, int access,
                    bool& changed);

  Calls calls_;                // the calls, as a test may fail them
  std::string name_;           // the result, as the run names it
  FileFolder folder_;          // the folder that holds it, reached once
  Fd older_;                   // the older result, open to write; none
                               // where the result is new
  bool readable_ = false;      // whether older_ may be read too
  struct stat older_info_ {};  // which file older_ is
  int own_files_ = -1;         // whether /proc/self/fd is there; -1 unknown
};

class PosixResult final : public ResultFile {
 public:
  PosixResult(Calls calls, std::string name)
      : calls_(calls), place_(calls, std::move(name)) {}
  ~PosixResult() override;
  PosixResult(const PosixResult&) = delete;
  PosixResult& operator=(const PosixResult&) = delete;

  // Looks at the result until its path holds still; see
  // FileSystem::OpenResult.
  FileStatus Open() { return place_.Open(); }

  FileStatus Begin() override;
  FileStatus Write(const char* data, std::size_t n, std::size_t& done) override;
  FileStatus Keep() override;
  FileStatus Commit() override;
  FileStatus ReadBack(char* data, std::size_t n, std::size_t& got) override;

 private:
  // How the new result is written.
  enum class Way {
    kUnnamed,  // an unnamed new file, given a name at the commit
    kNamed,    // a new file under a hidden name, renamed at the commit
    kInPlace,  // the older result itself, cut to size at the commit
  };

  // The ends of Begin.
  FileStatus BeginNamed();
  FileStatus BeginUnderItsName();
  FileStatus BeginInPlace();
  // Where the folder takes no new file for error: writes in place over an
  // older result, else fails.
  FileStatus NoNewFile(int error);
  // Takes the lock that runs writing one result in place take turns by.
  FileStatus LockOlder();

  // The ends of Keep.
  FileStatus GiveOlderAttributes();
  FileStatus GiveNewBits();
  // Gives the new file, open as made and described by now, the owner and
  // group Keep found; kept says whether both are the older one's.
  FileStatus GiveOwner(int made, const struct stat& now, bool& kept);

  // One look at the result's name and, where it allows, the new file put
  // in place. Sets again where the name changed meanwhile, to look again,
  // and copy where the folder refuses the rename, to write in place.
  FileStatus PutInPlace(bool& again, bool& copy);
  // Puts the new file under the result's name, where nothing is: sets taken
  // where something is by now.
  FileStatus PlaceWhereNone(bool& taken);
  // Renames the new file over the older result: sets refused where the
  // folder refuses that.
  FileStatus ReplaceOlder(bool& refused);
  // Whether the file now at the result's name, another than the one opened,
  // may take its place (see the definition).
  bool IsLikeTheOlder(const struct stat& now, bool& changed);
  // Copies the new result into the older one, then as CommitInPlace.
  FileStatus CopyInPlace();
  // Cuts the result written in place to size, and checks that its name
  // still leads to it.
  FileStatus CommitInPlace();
  // Removes the new file's name, where it has one not in place.
  void RemoveNewName();

  Calls calls_;                // the calls, as a test may fail them
  ResultPlace place_;          // where the result is, and the older one
  Way way_ = Way::kInPlace;    // how the text is written (Begin)
  Fd made_;                    // the new file, until the commit
  std::string new_name_;       // its name in the folder, while it has one
                               // that is not in place (noted for signals)
  struct stat kept_info_ {};   // the older result as Keep found it
  std::string kept_list_;      // its access list then; empty for none
  Fd read_back_;               // the result put in place, to read back
  std::uint64_t written_ = 0;  // bytes written by this run
  std::uint64_t read_ = 0;     // bytes read back so far
};

FileStatus ResultPlace::Open() {
  // Past a file size limit a write fails with EFBIG, which is reported,
  // instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  for (int look = 0; look < kLooks; ++look) {
    bool again = false;
    const FileStatus opened = OpenOnce(again);
    if (!again) return opened;
  }
  // The path kept changing under the run: another file each time.
  return FileStatus::Because(Action::kReplace, ResultError::kPathChanged);
}

FileStatus ResultPlace::OpenOnce(bool& again) {
  older_.Reset();
  // By its name: the kernel follows a link there by its own rules.
  const Fd placed(open(name_.c_str(), kPlaceOnly));
  if (placed.ok()) return OpenExisting(placed, again);
  if (errno != ENOENT) return Failed(Action::kOpen);
  return OpenMissing(again);
}

FileStatus ResultPlace::OpenExisting(const Fd& placed, bool& again) {
  struct stat file {};
  if (fstat(placed.get(), &file) != 0) return Failed(Action::kOpen);
  if (!S_ISREG(file.st_mode)) {
    return FileStatus::Because(Action::kOpen, ResultError::kNotRegular);
  }
  // The folder that holds the file opened must show it under its name:
  // else the path changed in between (as another run's result put in
  // place changes it), and it is looked at again. A failure of the walk
  // itself is reported as it is.
  FileFolder folder;
  if (calls_.Refused("walk") || !folder.Reach(name_)) {
    if (errno != ENOENT && errno != ENOTDIR) return Failed(Action::kOpen);
    again = true;
    return {};
  }
  const struct stat* entry = folder.entry();
  if (entry == nullptr || !S_ISREG(entry->st_mode) || !SameFile(*entry, file)) {
    again = true;
    return {};
  }
  folder_ = std::move(folder);
  return Hold(file, &placed, again);
}

FileStatus ResultPlace::OpenMissing(bool& again) {
  // Made at the commit where the name leads: a link's missing target
  // included, as an open that creates it would.
  FileFolder folder;
  if (calls_.Refused("walk") || !folder.Reach(name_)) {
    return Failed(Action::kOpen);
  }
  if (folder.entry() != nullptr) {
    again = true;  // there by now
    return {};
  }
  folder_ = std::move(folder);
  return {};
}

FileStatus ResultPlace::Hold(const struct stat& file, const Fd* placed,
                             bool& changed) {
  changed = false;
  // Another's file planted in a shared sticky folder: refused as the
  // kernel refuses an open that may create it there.
  struct stat held {};
  if (fstat(folder_.fd(), &held) != 0) return Failed(Action::kOpen);
  if ((held.st_mode & S_ISVTX) != 0 &&
      StickyFolderRefusesFile(ProtectedRegularLevel(), held, file, geteuid())) {
    return FileStatus::Errno(Action::kOpen, EACCES);
  }
  // For reading too where allowed, to read the result back if it is
  // written in place.
  FileStatus opened = Reopen(file, placed, O_RDWR, changed);
  readable_ = opened.ok();
  if (!changed && opened.Is(std::errc::permission_denied)) {
    opened = Reopen(file, placed, O_WRONLY, changed);
  }
  if (opened.ok()) older_info_ = file;
  return opened;
}

FileStatus ResultPlace::Reopen(const struct stat& file, const Fd* placed,
                               int access, bool& changed) {
  // Through /proc the very file held is opened, whatever its name leads to
  // by now, with the full check of the runner's rights.
  if (placed != nullptr && own_files_ != 0) {
    if (!calls_.Refused("proc")) {
      const int fd = open(OwnFile(placed->get()).c_str(), access | kIoFlags);
      if (fd >= 0) {
        own_files_ = 1;
        older_ = Fd(fd);
        return {};
      }
    }
    if (errno != ENOENT) return Failed(Action::kOpen);
    own_files_ = 0;
  }
  // By its entry, never through a link. The entry is looked at first
  // without being opened for access, so that what was swapped in there is
  // never opened to be written; only what is put there in the instant
  // between that look and the open (a pipe or a device too) is opened,
  // non-blocking and neither read nor written, before it is refused.
  const int at = folder_.fd();
  const char* name = folder_.base().c_str();
  if (calls_.Refused("open", folder_.base())) return Failed(Action::kOpen);
  struct stat now {};
  Fd look(openat(at, name, kPlaceOnly | O_NOFOLLOW));
  changed = !look.ok() || fstat(look.get(), &now) != 0 ||
            !S_ISREG(now.st_mode) || !SameFile(now, file);
  if (changed) return FileStatus::Errno(Action::kOpen, ESTALE);
  Fd opened(openat(at, name, access | kIoFlags | O_NOFOLLOW));
  if (!opened.ok()) {
    changed = EntryChanged(errno);
    return Failed(Action::kOpen);
  }
  changed = fstat(opened.get(), &now) != 0 || !S_ISREG(now.st_mode) ||
            !SameFile(now, file);
  if (changed) return FileStatus::Errno(Action::kOpen, ESTALE);
  older_ = std::move(opened);
  return {};
}

bool ResultPlace::OwnFilesReachable() {
  if (own_files_ < 0) {
    own_files_ =
        !calls_.Refused("proc") && access(kOwnFiles, X_OK) == 0 ? 1 : 0;
  }
  return own_files_ == 1;
}

void ResultPlace::HoldMade(Fd made, const struct stat& file) {
  older_ = std::move(made);
  older_info_ = file;
  readable_ = true;
}

PosixResult::~PosixResult() { RemoveNewName(); }

void PosixResult::RemoveNewName() {
  if (new_name_.empty()) return;
  const SignalsHeld held;
  unlinkat(place_.folder_fd(), new_name_.c_str(), 0);
  new_name_.clear();
  ForgetNewFile();
}

FileStatus PosixResult::Begin() {
  // A folder whose entries can be neither renamed nor removed (append-only,
  // immutable) would keep a new file's name for good: there an older
  // result is written in place, and a first one is linked in from an
  // unnamed file, or made under its own name.
  const bool keeps = place_.KeepsItsEntries();
  if (keeps && place_.has_older()) return BeginInPlace();
  // An unnamed file is given its name through /proc, which a chroot may
  // lack. A first result gets a new file's usual bits (0666 less the umask,
  // or as the folder's default access list gives them); a replacing one is
  // its runner's alone until Keep gives it the older one's.
  if (place_.OwnFilesReachable()) {
    const mode_t mode = place_.has_older() ? 0600 : 0666;
    Fd made(calls_.Refused("tmpfile")
                ? -1
                : openat(place_.folder_fd(), ".",
                         O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (made.ok()) {
      made_ = std::move(made);
      way_ = Way::kUnnamed;
      return {};
    }
    if (!NoUnnamedFiles(errno)) return NoNewFile(errno);
  }
  return keeps ? BeginUnderItsName() : BeginNamed();
}

FileStatus PosixResult::BeginNamed() {
  FileStatus made;
  {
    const SignalsHeld held;
    made = WithNewName(place_.base(), new_name_, [&](const std::string& name) {
      if (calls_.Refused("create", name)) return Failed(Action::kWrite);
      constexpr mode_t kOwnerOnly = 0600;  // rw-------, until the commit
      Fd fd(openat(place_.folder_fd(), name.c_str(),
                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   kOwnerOnly));
      if (!fd.ok()) return Failed(Action::kWrite);
      made_ = std::move(fd);
      return FileStatus();
    });
    if (made.ok()) NoteNewFile(place_.folder_fd(), new_name_);
  }
  if (made.ok()) {
    way_ = Way::kNamed;
    return {};
  }
  return NoNewFile(made.error().value());
}

FileStatus PosixResult::BeginUnderItsName() {
  // No unnamed file, and the folder keeps every name it is given: the
  // first result is made under its own name and written there.
  if (calls_.Refused("create", place_.base())) return Failed(Action::kOpen);
  Fd made(openat(place_.folder_fd(), place_.base().c_str(),
                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | kIoFlags, 0666));
  if (!made.ok()) return Failed(Action::kOpen);
  struct stat file {};
  if (fstat(made.get(), &file) != 0) return Failed(Action::kOpen);
  place_.HoldMade(std::move(made), file);
  return BeginInPlace();
}

FileStatus PosixResult::NoNewFile(int error) {
  if (!NotPermitted(error) && error != EROFS) {
    return FileStatus::Errno(Action::kWrite, error);  // a full disk, say
  }
  // The folder takes no new file: the older result itself is written, where
  // there is one.
  if (!place_.has_older()) return FileStatus::Errno(Action::kOpen, error);
  return BeginInPlace();
}

FileStatus PosixResult::BeginInPlace() {
  if (FileStatus locked = LockOlder(); !locked.ok()) return locked;
  way_ = Way::kInPlace;
  return {};
}

FileStatus PosixResult::LockOlder() {
  // Held until the result is read back and closed. Where the file system
  // has no locks, the run goes on without: two runs writing one result in
  // place at once there can mix their bytes.
  if (calls_.Refused("lock") || LockWhole(place_.older_fd()) != 0) {
    if (!NoLocks(errno)) return Failed(Action::kWrite);
  }
  return {};
}

FileStatus PosixResult::Write(const char* data, std::size_t n,
                              std::size_t& done) {
  done = 0;
  const int fd = way_ == Way::kInPlace ? place_.older_fd() : made_.get();
  ssize_t put = 0;
  do {
    put = write(fd, data, n);
  } while (put < 0 && errno == EINTR);
  if (put < 0) return Failed(Action::kWrite);
  if (put == 0) return FileStatus::Errno(Action::kWrite, EIO);
  done = static_cast<std::size_t>(put);
  written_ += done;
  return {};
}

FileStatus PosixResult::Keep() {
  if (way_ == Way::kInPlace) return {};
  return place_.has_older() ? GiveOlderAttributes() : GiveNewBits();
}

FileStatus PosixResult::GiveOlderAttributes() {
  // As they are now, from the older file held open.
  if (fstat(place_.older_fd(), &kept_info_) != 0) {
    return Failed(Action::kKeepOwner);
  }
  if (calls_.Refused("getxattr") ||
      !ReadAccessList(place_.older_fd(), kept_list_)) {
    return Failed(Action::kKeepAccessList);
  }
  // The new file, open to write until the commit closes that, and then
  // open to be read back (where a file put at the name since the open is
  // taken as the older one).
  const int made = made_.ok() ? made_.get() : read_back_.get();
  struct stat now {};
  if (fstat(made, &now) != 0) return Failed(Action::kKeepOwner);
  bool kept = false;
  if (FileStatus given = GiveOwner(made, now, kept); !given.ok()) {
    return given;
  }
  // The list before the bits: while a file has one, its mode's group bits
  // are the list's mask. None where the older file had none, whatever the
  // new one got from its folder's default list.
  if (calls_.Refused("xattr") ||
      !(kept_list_.empty() ? RemoveAccessList(made)
                           : WriteAccessList(made, kept_list_))) {
    if (errno == EINVAL && !kept_list_.empty()) {
      return FileStatus::Because(Action::kKeepAccessList,
                                 ResultError::kUnmappedIds);
    }
    return Failed(Action::kKeepAccessList);
  }
  // Without the set-user-ID and set-group-ID bits where the owner or the
  // group could not be kept, as cp -p does.
  auto bits = static_cast<mode_t>(kept_info_.st_mode & 07777);
  if (!kept) bits &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (calls_.Refused("chmod") || fchmod(made, bits) != 0) {
    return Failed(Action::kKeepBits);
  }
  return {};
}

FileStatus PosixResult::GiveOwner(int made, const struct stat& now,
                                  bool& kept) {
  // Both where the runner may, else the group alone where the runner
  // belongs to it.
  const uid_t owner = kept_info_.st_uid;
  const gid_t group = kept_info_.st_gid;
  kept = now.st_uid == owner && now.st_gid == group;
  if (kept) return {};
  if (!calls_.Refused("chown") && fchown(made, owner, group) == 0) {
    kept = true;
    return {};
  }
  if (!MayNotGive(errno)) return Failed(Action::kKeepOwner);
  if (now.st_gid == group) return {};
  if (calls_.Refused("chown") ||
      fchown(made, static_cast<uid_t>(-1), group) != 0) {
    if (!MayNotGive(errno)) return Failed(Action::kKeepOwner);
  }
  return {};
}

FileStatus PosixResult::GiveNewBits() {
  // An unnamed file was made with them. A named one was its runner's alone
  // while it was written: now 0666 less the umask.
  if (way_ == Way::kUnnamed) return {};
  const mode_t mask = umask(0);
  umask(mask);
  if (calls_.Refused("chmod") || fchmod(made_.get(), 0666 & ~mask) != 0) {
    return Failed(Action::kKeepBits);
  }
  return {};
}

FileStatus PosixResult::Commit() {
  if (way_ == Way::kInPlace) return CommitInPlace();
  // The new file stays open to be read back; the descriptor written through
  // is closed first, so that a failure that only closing reports (as on a
  // network file system) stops the replacing.
  const int copy = fcntl(made_.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return Failed(Action::kWrite);
  read_back_ = Fd(copy);
  const bool refused = calls_.Refused("close");
  if (refused) made_.Reset();
  if (refused || made_.Close() != 0) return Failed(Action::kWrite);
  for (int look = 0; look < kLooks; ++look) {
    bool again = false;
    bool copy_in_place = false;
    const FileStatus placed = PutInPlace(again, copy_in_place);
    if (copy_in_place) return CopyInPlace();
    if (!again) return placed;
  }
  return FileStatus::Because(Action::kReplace, ResultError::kPathChanged);
}

FileStatus PosixResult::PutInPlace(bool& again, bool& copy) {
  // From the look to the rename no signal may leave a name behind.
  const SignalsHeld held;
  struct stat now {};
  if (fstatat(place_.folder_fd(), place_.base().c_str(), &now,
              AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Failed(Action::kReplace);
    // None there, or none by now: the new result takes the free name.
    return PlaceWhereNone(again);
  }
  if (!S_ISREG(now.st_mode)) {
    return FileStatus::Because(Action::kReplace, OtherFile(now.st_mode));
  }
  if (place_.has_older()) {
    if (!SameFile(now, place_.older_info()) && !IsLikeTheOlder(now, again)) {
      if (again) return {};  // yet another file there by now
      return FileStatus::Because(Action::kReplace, ResultError::kPathChanged);
    }
  } else {
    // Put there since the open, as by another run: taken as the result, as
    // the open takes what it finds, and its attributes kept.
    bool changed = false;
    const FileStatus held_older = place_.Hold(now, nullptr, changed);
    again = changed;
    if (changed) return {};
    if (!held_older.ok()) {
      return FileStatus(Action::kReplace, held_older.error());
    }
    if (FileStatus kept = GiveOlderAttributes(); !kept.ok()) return kept;
  }
  return ReplaceOlder(copy);
}

FileStatus PosixResult::PlaceWhereNone(bool& taken) {
  const int folder = place_.folder_fd();
  const char* base = place_.base().c_str();
  if (way_ == Way::kUnnamed) {
    if (calls_.Refused("link", base) ||
        linkat(AT_FDCWD, OwnFile(read_back_.get()).c_str(), folder, base,
               AT_SYMLINK_FOLLOW) != 0) {
      taken = errno == EEXIST;
      return taken ? FileStatus() : Failed(Action::kReplace);
    }
    return {};
  }
  if (calls_.Refused("rename", new_name_) ||
      RenameNoReplace(folder, new_name_.c_str(), base) != 0) {
    taken = errno == EEXIST;
    return taken ? FileStatus() : Failed(Action::kReplace);
  }
  new_name_.clear();
  ForgetNewFile();
  return {};
}

FileStatus PosixResult::ReplaceOlder(bool& refused) {
  const int folder = place_.folder_fd();
  if (way_ == Way::kUnnamed) {
    // A hidden name first, for the rename: Linux links no file over
    // another.
    const FileStatus linked =
        WithNewName(place_.base(), new_name_, [&](const std::string& name) {
          if (calls_.Refused("link", name) ||
              linkat(AT_FDCWD, OwnFile(read_back_.get()).c_str(), folder,
                     name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            return Failed(Action::kReplace);
          }
          return FileStatus();
        });
    // Every signal is held back until the rename, and every way out before
    // it removes the name, so it is not noted for the ending signals.
    if (!linked.ok()) return linked;
  }
  if (calls_.Refused("rename", new_name_) ||
      renameat(folder, new_name_.c_str(), folder, place_.base().c_str()) != 0) {
    const int error = errno;
    RemoveNewName();
    // A sticky folder over another user's file that this runner may write,
    // or a file mounted over the name (a container's single-file volume):
    // written in place.
    refused = NotPermitted(error) || error == EBUSY;
    return refused ? FileStatus() : FileStatus::Errno(Action::kReplace, error);
  }
  new_name_.clear();
  ForgetNewFile();
  return {};
}

// Whether the file now at the result's name, another than the one opened,
// may take its place, as another run's result that took that place: a
// regular file that this runner may open to write, with the owner, group,
// bits and access list that Keep found the older one to have, so that
// replacing it gives no one more and takes nothing from anyone. The entry
// itself is looked at, not followed. Sets changed where the name no longer
// holds that file when it is opened (as runs at once replace one another's
// results), to be looked at again.
bool PosixResult::IsLikeTheOlder(const struct stat& now, bool& changed) {
  changed = false;
  if (now.st_uid != kept_info_.st_uid || now.st_gid != kept_info_.st_gid ||
      (now.st_mode & 07777) != (kept_info_.st_mode & 07777)) {
    return false;
  }
  const Fd opened(calls_.Refused("look", place_.base())
                      ? -1
                      : openat(place_.folder_fd(), place_.base().c_str(),
                               O_WRONLY | kIoFlags | O_NOFOLLOW));
  if (!opened.ok()) {
    changed = EntryChanged(errno);
    return false;
  }
  struct stat opened_info {};
  if (fstat(opened.get(), &opened_info) != 0) return false;
  if (!SameFile(opened_info, now)) {
    changed = true;
    return false;
  }
  std::string list;
  return ReadAccessList(opened.get(), list) && list == kept_list_;
}

FileStatus PosixResult::CopyInPlace() {
  if (FileStatus locked = LockOlder(); !locked.ok()) return locked;
  way_ = Way::kInPlace;
  const std::unique_ptr<char[]> block(new (std::nothrow) char[kBlockSize]);
  if (block == nullptr) return FileStatus::Errno(Action::kWrite, ENOMEM);
  for (std::uint64_t at = 0; at < written_;) {
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kBlockSize, written_ - at));
    const ssize_t got =
        pread(read_back_.get(), block.get(), want, static_cast<off_t>(at));
    if (got <= 0) {
      return FileStatus::Errno(Action::kWrite, got < 0 ? errno : EIO);
    }
    for (ssize_t put = 0; put < got;) {
      const std::size_t most =
          calls_.AtMost(static_cast<std::size_t>(got - put));
      const ssize_t done = calls_.Refused("pwrite")
                               ? -1
                               : pwrite(place_.older_fd(), block.get() + put,
                                        most, static_cast<off_t>(at) + put);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        return FileStatus::Errno(Action::kWrite, done < 0 ? errno : EIO);
      }
      put += done;
    }
    at += static_cast<std::uint64_t>(got);
  }
  // What is read back is the new file, which holds the same bytes.
  return CommitInPlace();
}

FileStatus PosixResult::CommitInPlace() {
  if (calls_.Refused("truncate") ||
      ftruncate(place_.older_fd(), static_cast<off_t>(written_)) != 0) {
    return Failed(Action::kTruncate);
  }
  // The name must still lead to the file written: else the result went
  // where no one finds it by that name.
  struct stat now {};
  if (fstatat(place_.folder_fd(), place_.base().c_str(), &now,
              AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(now, place_.older_info())) {
    return FileStatus::Because(Action::kReplace, ResultError::kNoLongerNamed);
  }
  return {};
}

FileStatus PosixResult::ReadBack(char* data, std::size_t n, std::size_t& got) {
  got = 0;
  int fd = read_back_.get();
  if (fd < 0 && place_.readable()) fd = place_.older_fd();
  if (fd < 0) return FileStatus::Errno(Action::kReadBack, EACCES);
  // The result holds what this run wrote, and no more.
  if (read_ >= written_) return {};
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, written_ - read_));
  ssize_t done = 0;
  do {
    done = pread(fd, data, n, static_cast<off_t>(read_));
  } while (done < 0 && errno == EINTR);
  if (done < 0) return Failed(Action::kReadBack);
  got = static_cast<std::size_t>(done);
  read_ += got;
  return {};
}

// --- The files of a run -----------------------------------------------------

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(CallFaults* faults) : calls_(faults) {}

  FileStatus OpenInput(const std::string& name,
                       std::unique_ptr<InputFile>& file) override {
    Fd fd(open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return Failed(Action::kReadInput);
    file = std::make_unique<PosixInput>(std::move(fd));
    return {};
  }

  FileStatus OpenResult(const std::string& name,
                        std::unique_ptr<ResultFile>& file) override {
    auto result = std::make_unique<PosixResult>(calls_, name);
    const FileStatus opened = result->Open();
    if (opened.ok()) file = std::move(result);
    return opened;
  }

 private:
  Calls calls_;  // a test's faults, or none
};

}  // namespace

FileSystem& FileSystem::Default() {
  static auto* const files = new PosixFileSystem(nullptr);
  return *files;
}

std::unique_ptr<FileSystem> SystemFileSystemWith(CallFaults& faults) {
  return std::make_unique<PosixFileSystem>(&faults);
}

}  // namespace decrypt
