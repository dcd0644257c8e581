// A library for the process tests on Linux, never installed: preloaded into
// the decrypt program (LD_PRELOAD), it makes one kind of call on one file fail
// the way a failing or full disk makes it fail, so that the tests can pin what
// the program does then. It stands in front of the C library's functions that
// the C++ library calls for the program's file streams and std::filesystem,
// and those the program calls itself:
//
//   open      fopen, fopen64, open, open64, openat, openat64
//   create    the opens among those that make the program's new file:
//             unnamed (O_TMPFILE) or named and exclusive (O_EXCL)
//   tmpfile   the opens that make an unnamed file (O_TMPFILE) alone
//   occupy    the opens that may make a named new file (O_CREAT, a hidden
//             name of the file's): the one after AFTER of them finds a file
//             of its name already there, holding "not the program's", made
//             by this library just before (never fails by itself)
//   read      read, pread, pread64
//   write     write, writev, pwrite, pwrite64
//   short     write, writev, pwrite, pwrite64, which do not fail but write at
//   most
//             DECRYPT_FAULT_AT_MOST bytes a call (1000 if unset), as a pipe,
//             a network file system or a signal may make them do
//   seek      lseek, lseek64
//   truncate  truncate, truncate64, ftruncate, ftruncate64
//   chown     fchown (of the program's new file, found by its descriptor)
//   chmod     fchmod
//   xattr     fsetxattr, fremovexattr
//   getxattr  fgetxattr, getxattr, lgetxattr (reading an access list)
//   link      link, linkat
//   rename    rename, renameat, renameat2
//   proc      the opens, access checks and links of a path in /proc/self/fd
//             (a file open, by number), as where /proc is not mounted
//             (ENOENT)
//   close     close (the file is closed all the same, as Linux does)
//   signal    the opens that make a named new file (O_CREAT and O_EXCL, a
//             hidden name of the file's) and the links that give the
//             unnamed one such a name: the one after AFTER of them is done,
//             then the process sends itself the signal numbered
//             DECRYPT_FAULT_ERRNO, as an interrupt arriving just then would
//             (never fails by itself)
//
// A call is on a file when the last component of its path is the file's
// name; the program's new file for that name counts as the file too: an
// unnamed file ("#<number> (deleted)" in /proc) or a hidden named one
// (".<name>.<digits>", also once removed: ".<name>.<digits> (deleted)"). An
// older result that the new one replaced is "<name> (deleted)" in /proc:
// DECRYPT_FAULT_FILE names it so, and then matches no new file. A "create"
// or "tmpfile" open matches whatever folder it is in, but an exclusive one
// only for a hidden name (".<name>..."), as the program's new files have,
// and not for the result itself.
//
// It is told what to do by the environment:
//
//   DECRYPT_FAULT_CALL   the kind of call that fails, from the list above
//   DECRYPT_FAULT_FILE   the file whose calls fail, by its last path
//                        component ("decrypted.txt")
//   DECRYPT_FAULT_AFTER  how many of those calls succeed first (0 if unset)
//   DECRYPT_FAULT_ERRNO  the error they fail with, as a number
//   DECRYPT_FAULT_AT_MOST  for "short": the bytes a write writes at most
//
// and for a second fault at the same time by the same names with FAULT2.
// From then on every such call on that file fails with that error and does
// nothing (but close, which closes), as on a disk that stays full or a
// sector that stays unreadable; "short" writes go on writing, a little at a
// time.
// Without DECRYPT_FAULT_CALL every call goes straight through.

#undef _FORTIFY_SOURCE  // the checked inline forms would hide these names
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One fault the environment asks for.
struct Fault {
  const char* call = nullptr;  // the kind of call, or null for none
  const char* file = "";       // the last path component it applies to
  long after = 0;              // calls that still succeed
  int error = 0;               // the errno they fail with
  long at_most = 1000;         // bytes a "short" write writes at most
  long seen = 0;               // calls of its kind on its file so far
};

// The fault whose variables begin with prefix ("DECRYPT_FAULT_").
Fault FaultFrom(const std::string& prefix) {
  Fault f;
  f.call = std::getenv((prefix + "CALL").c_str());
  if (const char* file = std::getenv((prefix + "FILE").c_str())) f.file = file;
  if (const char* after = std::getenv((prefix + "AFTER").c_str())) {
    f.after = std::strtol(after, nullptr, 10);
  }
  if (const char* error = std::getenv((prefix + "ERRNO").c_str())) {
    f.error = static_cast<int>(std::strtol(error, nullptr, 10));
  }
  if (const char* at_most = std::getenv((prefix + "AT_MOST").c_str())) {
    f.at_most = std::strtol(at_most, nullptr, 10);
  }
  return f;
}

// The faults asked for, read once.
Fault* TheFaults() {
  static Fault faults[] = {FaultFrom("DECRYPT_FAULT_"),
                           FaultFrom("DECRYPT_FAULT2_")};
  return faults;
}
constexpr int kFaults = 2;

// What /proc adds to the path of an open file that has no name any more.
constexpr char kDeleted[] = " (deleted)";

// Whether name, a last path component, is the program's new file for file:
// an unnamed one, or "." file "." digits, removed or not.
bool IsNewFileFor(const char* name, const char* file) {
  if (name[0] == '#') return std::strstr(name, kDeleted) != nullptr;
  const std::size_t n = std::strlen(file);
  if (name[0] != '.' || std::strncmp(name + 1, file, n) != 0 ||
      name[n + 1] != '.' || name[n + 2] == '\0') {
    return false;
  }
  const char* c = name + n + 2;
  for (; *c >= '0' && *c <= '9'; ++c) {
  }
  return c != name + n + 2 && (*c == '\0' || std::strcmp(c, kDeleted) == 0);
}

// Whether path names the file of fault f: its last component matches, or is
// the program's new file for it.
bool IsTheFile(const Fault& f, const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash == nullptr ? path : slash + 1;
  if (std::strcmp(name, f.file) == 0) return true;
  // A replaced older result, "<name> (deleted)", has no new file.
  const std::size_t n = std::strlen(f.file);
  const std::size_t tail = sizeof(kDeleted) - 1;
  const bool replaced =
      n >= tail && std::strcmp(f.file + n - tail, kDeleted) == 0;
  return !replaced && IsNewFileFor(name, f.file);
}

// The path of the file open as fd, from /proc; empty when unknown.
bool PathOf(int fd, char* target, std::size_t size) {
  char entry[64];
  std::snprintf(entry, sizeof(entry), "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(entry, target, size - 1);
  if (n < 0) return false;
  target[n] = '\0';
  return true;
}

// Counts one call of fault f's kind on its file and says whether it fails,
// setting errno when it does.
bool Due(Fault& f) {
  if (f.seen++ < f.after) return false;
  errno = f.error;
  return true;
}

// Whether a call of the kind `call`, on whatever file matches(fault) says,
// fails; errno is set when it does.
template <typename Matches>
bool FailsIf(const char* call, Matches matches) {
  for (int i = 0; i < kFaults; ++i) {
    Fault& f = TheFaults()[i];
    if (f.call != nullptr && std::strcmp(f.call, call) == 0 && matches(f) &&
        Due(f)) {
      return true;
    }
  }
  return false;
}

// Whether this call of the kind `call` on the file at path, or open as fd,
// or on any file, fails; errno is set when it does.
bool Fails(const char* call, const char* path) {
  return FailsIf(call, [path](const Fault& f) { return IsTheFile(f, path); });
}
bool Fails(const char* call, int fd) {
  char path[4096];
  return FailsIf(call, [fd, &path](const Fault& f) {
    return PathOf(fd, path, sizeof(path)) && IsTheFile(f, path);
  });
}
bool FailsAnywhere(const char* call) {
  return FailsIf(call, [](const Fault&) { return true; });
}

// The bytes a write of n bytes on fd may write: n, or fewer where a "short"
// fault is due on fd's file.
size_t ShortenedWrite(int fd, size_t n) {
  char path[4096];
  for (int i = 0; i < kFaults; ++i) {
    Fault& f = TheFaults()[i];
    if (f.call != nullptr && std::strcmp(f.call, "short") == 0 &&
        PathOf(fd, path, sizeof(path)) && IsTheFile(f, path) &&
        f.seen++ >= f.after && n > static_cast<size_t>(f.at_most)) {
      return static_cast<size_t>(f.at_most);
    }
  }
  return n;
}

// The C library's own function of this name, the one this library hides.
template <typename Function>
Function* Next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

// What an "occupy" fault leaves in the file it makes.
constexpr char kOccupied[] = "not the program's";

// Makes a file at path first, as another process might, where an "occupy"
// fault asks for it on this open with flags.
void OccupyIfAsked(int dir, const char* path, int flags) {
  if ((flags & O_CREAT) == 0 || (flags & O_TMPFILE) == O_TMPFILE) return;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash == nullptr ? path : slash + 1;
  for (int i = 0; i < kFaults; ++i) {
    Fault& f = TheFaults()[i];
    if (f.call == nullptr || std::strcmp(f.call, "occupy") != 0 ||
        !IsNewFileFor(name, f.file) || f.seen++ != f.after) {
      continue;
    }
    static auto* open_at = Next<int(int, const char*, int, ...)>("openat");
    static auto* write_to = Next<ssize_t(int, const void*, size_t)>("write");
    static auto* close_it = Next<int(int)>("close");
    const int fd = open_at(dir, path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      write_to(fd, kOccupied, sizeof(kOccupied) - 1);
      close_it(fd);
    }
  }
}

// Whether the last component of path is a hidden name.
bool IsHidden(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return (slash == nullptr ? path : slash + 1)[0] == '.';
}

// Whether path names a file open in this process, by number, in /proc.
bool IsOwnFile(const char* path) {
  return std::strncmp(path, "/proc/self/fd", 13) == 0;
}

// Whether an open of path with flags fails, as an open or as one that makes
// the program's new file.
bool OpenFails(int dir, const char* path, int flags) {
  OccupyIfAsked(dir, path, flags);
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    return FailsAnywhere("tmpfile") || FailsAnywhere("create");
  }
  if ((flags & O_EXCL) != 0 && IsHidden(path) && FailsAnywhere("create")) {
    return true;
  }
  if (IsOwnFile(path) && FailsAnywhere("proc")) return true;
  return Fails("open", path);
}

// Sends the process a "signal" fault's signal where one is due on this call
// that made, or linked to, the named new file at path.
void SignalIfAsked(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash == nullptr ? path : slash + 1;
  for (int i = 0; i < kFaults; ++i) {
    Fault& f = TheFaults()[i];
    if (f.call != nullptr && std::strcmp(f.call, "signal") == 0 &&
        IsNewFileFor(name, f.file) && f.seen++ == f.after) {
      std::raise(f.error);
    }
  }
}

// Whether an open with flags makes a named file, exclusively.
bool MakesNamedFile(int flags) {
  return (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0 &&
         (flags & O_TMPFILE) != O_TMPFILE;
}

// An open's result fd, after the "signal" fault it may call for.
int Opened(int fd, const char* path, int flags) {
  if (fd >= 0 && MakesNamedFile(flags)) SignalIfAsked(path);
  return fd;
}

// The mode argument of open and openat, present only when a file may be made.
mode_t ModeOf(int flags, va_list args) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    return static_cast<mode_t>(va_arg(args, int));
  }
  return 0;
}

}  // namespace

// The C library declares these with reserved parameter names (__fd), which
// the definitions cannot take.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

FILE* fopen(const char* path, const char* mode) {
  static auto* next = Next<FILE*(const char*, const char*)>("fopen");
  return Fails("open", path) ? nullptr : next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  static auto* next = Next<FILE*(const char*, const char*)>("fopen64");
  return Fails("open", path) ? nullptr : next(path, mode);
}

int open(const char* path, int flags, ...) {
  static auto* next = Next<int(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenFails(AT_FDCWD, path, flags)
             ? -1
             : Opened(next(path, flags, mode), path, flags);
}

int open64(const char* path, int flags, ...) {
  static auto* next = Next<int(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenFails(AT_FDCWD, path, flags)
             ? -1
             : Opened(next(path, flags, mode), path, flags);
}

int openat(int dir, const char* path, int flags, ...) {
  static auto* next = Next<int(int, const char*, int, ...)>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenFails(dir, path, flags)
             ? -1
             : Opened(next(dir, path, flags, mode), path, flags);
}

int openat64(int dir, const char* path, int flags, ...) {
  static auto* next = Next<int(int, const char*, int, ...)>("openat64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenFails(dir, path, flags)
             ? -1
             : Opened(next(dir, path, flags, mode), path, flags);
}

ssize_t read(int fd, void* data, size_t n) {
  static auto* next = Next<ssize_t(int, void*, size_t)>("read");
  return Fails("read", fd) ? -1 : next(fd, data, n);
}

ssize_t pread(int fd, void* data, size_t n, off_t at) {
  static auto* next = Next<ssize_t(int, void*, size_t, off_t)>("pread");
  return Fails("read", fd) ? -1 : next(fd, data, n, at);
}

ssize_t pread64(int fd, void* data, size_t n, off64_t at) {
  static auto* next = Next<ssize_t(int, void*, size_t, off64_t)>("pread64");
  return Fails("read", fd) ? -1 : next(fd, data, n, at);
}

int fchown(int fd, uid_t owner, gid_t group) noexcept {
  static auto* next = Next<int(int, uid_t, gid_t)>("fchown");
  return Fails("chown", fd) ? -1 : next(fd, owner, group);
}

int fchmod(int fd, mode_t mode) noexcept {
  static auto* next = Next<int(int, mode_t)>("fchmod");
  return Fails("chmod", fd) ? -1 : next(fd, mode);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t n) noexcept {
  static auto* next =
      Next<ssize_t(int, const char*, void*, size_t)>("fgetxattr");
  return Fails("getxattr", fd) ? -1 : next(fd, name, value, n);
}

ssize_t getxattr(const char* path, const char* name, void* value,
                 size_t n) noexcept {
  static auto* next =
      Next<ssize_t(const char*, const char*, void*, size_t)>("getxattr");
  return Fails("getxattr", path) ? -1 : next(path, name, value, n);
}

ssize_t lgetxattr(const char* path, const char* name, void* value,
                  size_t n) noexcept {
  static auto* next =
      Next<ssize_t(const char*, const char*, void*, size_t)>("lgetxattr");
  return Fails("getxattr", path) ? -1 : next(path, name, value, n);
}

int fsetxattr(int fd, const char* name, const void* value, size_t n,
              int flags) noexcept {
  static auto* next =
      Next<int(int, const char*, const void*, size_t, int)>("fsetxattr");
  return Fails("xattr", fd) ? -1 : next(fd, name, value, n, flags);
}

int fremovexattr(int fd, const char* name) noexcept {
  static auto* next = Next<int(int, const char*)>("fremovexattr");
  return Fails("xattr", fd) ? -1 : next(fd, name);
}

ssize_t write(int fd, const void* data, size_t n) {
  static auto* next = Next<ssize_t(int, const void*, size_t)>("write");
  return Fails("write", fd) ? -1 : next(fd, data, ShortenedWrite(fd, n));
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
  static auto* next = Next<ssize_t(int, const struct iovec*, int)>("writev");
  if (Fails("write", fd)) return -1;
  // Short: the pieces up to the bytes it may write, the last one cut.
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
  size_t room = ShortenedWrite(fd, total);
  if (room == total) return next(fd, pieces, count);
  struct iovec cut[64];
  int n = 0;
  for (; n < count && n < 64 && room > 0; ++n) {
    cut[n] = pieces[n];
    if (cut[n].iov_len > room) cut[n].iov_len = room;
    room -= cut[n].iov_len;
  }
  return next(fd, cut, n);
}

ssize_t pwrite(int fd, const void* data, size_t n, off_t at) {
  static auto* next = Next<ssize_t(int, const void*, size_t, off_t)>("pwrite");
  return Fails("write", fd) ? -1 : next(fd, data, ShortenedWrite(fd, n), at);
}

ssize_t pwrite64(int fd, const void* data, size_t n, off64_t at) {
  static auto* next =
      Next<ssize_t(int, const void*, size_t, off64_t)>("pwrite64");
  return Fails("write", fd) ? -1 : next(fd, data, ShortenedWrite(fd, n), at);
}

int close(int fd) {
  static auto* next = Next<int(int)>("close");
  if (!Fails("close", fd)) return next(fd);
  const int error = errno;
  next(fd);
  errno = error;
  return -1;
}

off_t lseek(int fd, off_t offset, int whence) noexcept {
  static auto* next = Next<off_t(int, off_t, int)>("lseek");
  return Fails("seek", fd) ? -1 : next(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) noexcept {
  static auto* next = Next<off64_t(int, off64_t, int)>("lseek64");
  return Fails("seek", fd) ? -1 : next(fd, offset, whence);
}

int truncate(const char* path, off_t size) noexcept {
  static auto* next = Next<int(const char*, off_t)>("truncate");
  return Fails("truncate", path) ? -1 : next(path, size);
}

int truncate64(const char* path, off64_t size) noexcept {
  static auto* next = Next<int(const char*, off64_t)>("truncate64");
  return Fails("truncate", path) ? -1 : next(path, size);
}

int ftruncate(int fd, off_t size) noexcept {
  static auto* next = Next<int(int, off_t)>("ftruncate");
  return Fails("truncate", fd) ? -1 : next(fd, size);
}

int ftruncate64(int fd, off64_t size) noexcept {
  static auto* next = Next<int(int, off64_t)>("ftruncate64");
  return Fails("truncate", fd) ? -1 : next(fd, size);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to,
           int flags) noexcept {
  static auto* next =
      Next<int(int, const char*, int, const char*, int)>("linkat");
  if (IsOwnFile(from) && FailsAnywhere("proc")) return -1;
  if (Fails("link", to)) return -1;
  const int linked = next(from_dir, from, to_dir, to, flags);
  if (linked == 0) SignalIfAsked(to);
  return linked;
}

int link(const char* from, const char* to) noexcept {
  static auto* next = Next<int(const char*, const char*)>("link");
  if (Fails("link", to)) return -1;
  const int linked = next(from, to);
  if (linked == 0) SignalIfAsked(to);
  return linked;
}

int rename(const char* from, const char* to) noexcept {
  static auto* next = Next<int(const char*, const char*)>("rename");
  return Fails("rename", to) ? -1 : next(from, to);
}

int renameat(int from_dir, const char* from, int to_dir,
             const char* to) noexcept {
  static auto* next = Next<int(int, const char*, int, const char*)>("renameat");
  return Fails("rename", to) ? -1 : next(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to,
              unsigned flags) noexcept {
  static auto* next =
      Next<int(int, const char*, int, const char*, unsigned)>("renameat2");
  return Fails("rename", to) ? -1 : next(from_dir, from, to_dir, to, flags);
}

int access(const char* path, int mode) noexcept {
  static auto* next = Next<int(const char*, int)>("access");
  return IsOwnFile(path) && FailsAnywhere("proc") ? -1 : next(path, mode);
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
