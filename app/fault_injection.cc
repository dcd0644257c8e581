// A library for the process tests on Linux, never installed: preloaded into
// the decrypt program (LD_PRELOAD), it makes one kind of call on one file fail
// the way a failing or full disk makes it fail, so that the tests can pin what
// the program does then. It stands in front of the C library's functions that
// the C++ library calls for the program's file streams and std::filesystem,
// and those the program calls itself:
//
//   open      fopen, fopen64, open, open64, openat, openat64
//   read      read
//   write     write, writev
//   seek      lseek, lseek64
//   truncate  truncate, truncate64, ftruncate, ftruncate64
//   madvise   madvise (for any memory; the file is not looked at)
//
// It is told what to do by the environment:
//
//   DECRYPT_FAULT_CALL   the kind of call that fails, from the list above
//   DECRYPT_FAULT_FILE   the file whose calls fail, by its last path
//                        component ("decrypted.txt")
//   DECRYPT_FAULT_AFTER  how many of those calls succeed first (0 if unset)
//   DECRYPT_FAULT_ERRNO  the error they fail with, as a number
//
// From then on every such call on that file fails with that error and does
// nothing, as on a disk that stays full or a sector that stays unreadable.
// Without DECRYPT_FAULT_CALL every call goes straight through.

#undef _FORTIFY_SOURCE  // the checked inline forms would hide these names
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What the environment asks for, read once.
struct Fault {
  const char* call = nullptr;  // the kind of call, or null for none
  const char* file = "";       // the last path component it applies to
  long after = 0;              // calls that still succeed
  int error = 0;               // the errno they fail with
};

const Fault& TheFault() {
  static const Fault fault = [] {
    Fault f;
    f.call = std::getenv("DECRYPT_FAULT_CALL");
    if (const char* file = std::getenv("DECRYPT_FAULT_FILE")) f.file = file;
    if (const char* after = std::getenv("DECRYPT_FAULT_AFTER")) {
      f.after = std::strtol(after, nullptr, 10);
    }
    if (const char* error = std::getenv("DECRYPT_FAULT_ERRNO")) {
      f.error = static_cast<int>(std::strtol(error, nullptr, 10));
    }
    return f;
  }();
  return fault;
}

// Whether path names the file the fault is for: its last component matches.
bool IsTheFile(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash == nullptr ? path : slash + 1, TheFault().file) == 0;
}

// Whether the file open as fd is the file the fault is for.
bool IsTheFile(int fd) {
  char entry[64];
  std::snprintf(entry, sizeof(entry), "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(entry, target, sizeof(target) - 1);
  if (n < 0) return false;
  target[n] = '\0';
  return IsTheFile(target);
}

long calls_seen = 0;  // calls of the failing kind on the file so far

// Whether the fault is for calls of the kind `call`.
bool IsTheCall(const char* call) {
  return TheFault().call != nullptr && std::strcmp(TheFault().call, call) == 0;
}

// Counts one call of the failing kind on the file and says whether it fails,
// setting errno when it does.
bool Due() {
  if (calls_seen++ < TheFault().after) return false;
  errno = TheFault().error;
  return true;
}

// Whether this call of the kind `call` on the file at path, or open as fd,
// fails; errno is set when it does.
bool Fails(const char* call, const char* path) {
  return IsTheCall(call) && IsTheFile(path) && Due();
}
bool Fails(const char* call, int fd) {
  return IsTheCall(call) && IsTheFile(fd) && Due();
}

// The C library's own function of this name, the one this library hides.
template <typename Function>
Function* Next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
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
  return Fails("open", path) ? -1 : next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static auto* next = Next<int(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Fails("open", path) ? -1 : next(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  static auto* next = Next<int(int, const char*, int, ...)>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Fails("open", path) ? -1 : next(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  static auto* next = Next<int(int, const char*, int, ...)>("openat64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Fails("open", path) ? -1 : next(dir, path, flags, mode);
}

ssize_t read(int fd, void* data, size_t n) {
  static auto* next = Next<ssize_t(int, void*, size_t)>("read");
  return Fails("read", fd) ? -1 : next(fd, data, n);
}

ssize_t write(int fd, const void* data, size_t n) {
  static auto* next = Next<ssize_t(int, const void*, size_t)>("write");
  return Fails("write", fd) ? -1 : next(fd, data, n);
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
  static auto* next = Next<ssize_t(int, const struct iovec*, int)>("writev");
  return Fails("write", fd) ? -1 : next(fd, pieces, count);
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

int madvise(void* start, size_t n, int advice) noexcept {
  static auto* next = Next<int(void*, size_t, int)>("madvise");
  return IsTheCall("madvise") && Due() ? -1 : next(start, n, advice);
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
