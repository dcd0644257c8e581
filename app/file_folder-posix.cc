// FileFolder on POSIX systems: openat and readlinkat, one component at a
// time. See file_folder.h.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#endif

#include <cerrno>
#include <deque>
#include <string>
#include <utility>

#include "app/file_folder.h"
#include "app/sticky_folder.h"

namespace decrypt {
namespace {

// Links followed at most on the way, as the kernel does.
constexpr int kMaxLinks = 40;

// The components of path, in order, without empty ones.
std::deque<std::string> PartsOf(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Opens the folder `name` in the folder open as at, never through a link:
// for reading where the runner may (an ioctl asks the folder's flags through
// such a descriptor), else only to search it, where the system has a way to
// open a folder so (Linux's O_PATH). Returns -1 with errno set on failure.
int OpenFolderAt(int at, const char* name) {
  constexpr int kFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(at, name, O_RDONLY | O_NONBLOCK | kFlags);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) fd = openat(at, name, O_PATH | kFlags);
#endif
  return fd;
}

// Opens the top folder, where absolute paths start: this process's root,
// through /proc where it is mounted. A user-mode emulator (qemu with a
// folder of the emulated system's libraries) shows the program that folder
// in place of "/" when asked for "/" by name, while the kernel, following
// an absolute link, starts at the real root; /proc/self/root is that real
// root in both cases, a chroot's included. Returns -1 with errno set on
// failure.
int OpenTop() {
  constexpr int kFlags = O_DIRECTORY | O_CLOEXEC;
  int fd = open("/proc/self/root", O_RDONLY | O_NONBLOCK | kFlags);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) fd = open("/proc/self/root", O_PATH | kFlags);
#endif
  return fd >= 0 || errno != ENOENT ? fd : OpenFolderAt(AT_FDCWD, "/");
}

// Reads into target where the link `name` in the folder open as at leads;
// returns false with errno set when it is no link (EINVAL), is missing
// (ENOENT) or cannot be read.
bool ReadLinkAt(int at, const std::string& name, std::string& target) {
  for (std::size_t size = 256;; size *= 2) {
    target.resize(size);
    const ssize_t n = readlinkat(at, name.c_str(), target.data(), size);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < size) {
      target.resize(static_cast<std::size_t>(n));
      return true;
    }
  }
}

// Closes fd, keeping errno.
void CloseKeepingErrno(int fd) {
  const int error = errno;
  close(fd);
  errno = error;
}

// Where a walk is: the folder it has reached, the components still to walk
// and the links it followed.
struct Walk {
  int folder = -1;               // owned; -1 once an open failed
  std::deque<std::string> todo;  // the components still to walk
  int links = 0;                 // links followed so far
};

// Makes the walk go on from next, a folder just opened (-1 with errno set
// when that failed), closing the one it leaves; returns whether it opened.
bool MoveTo(Walk& walk, int next) {
  CloseKeepingErrno(walk.folder);
  walk.folder = next;
  return next >= 0;
}

// Whether the link `name` in the folder open as folder may be followed by
// this runner under fs.protected_symlinks, as the kernel would judge it on
// a path it walks itself; sets errno to EACCES where not.
bool MayFollow(int folder, const std::string& name) {
  struct stat held {};
  if (fstat(folder, &held) != 0) return false;
  if ((held.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  struct stat link {};
  if (fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  if (!StickyFolderRefusesLink(ProtectedSymlinksLevel(), held, link,
                               geteuid())) {
    return true;
  }
  errno = EACCES;
  return false;
}

// Walks the components of a link's target next, in its place: from the top
// folder where it is absolute. Returns false with errno set on failure.
bool FollowLink(Walk& walk, const std::string& target) {
  if (target.empty()) {
    errno = ENOENT;
    return false;
  }
  if (++walk.links > kMaxLinks) {
    errno = ELOOP;
    return false;
  }
  std::deque<std::string> parts = PartsOf(target);
  walk.todo.insert(walk.todo.begin(), parts.begin(), parts.end());
  errno = 0;
  return target[0] != '/' || MoveTo(walk, OpenTop());
}

// Takes one step along a component that is not the path's last: "." stays,
// a link is followed, a folder entered. Returns false with errno set on
// failure.
bool StepInto(Walk& walk, const std::string& part) {
  if (part == ".") return true;
  if (part != "..") {
    std::string target;
    if (ReadLinkAt(walk.folder, part, target)) {
      return MayFollow(walk.folder, part) && FollowLink(walk, target);
    }
    if (errno != EINVAL) return false;  // missing, or not searchable
  }
  return MoveTo(walk, OpenFolderAt(walk.folder, part.c_str()));
}

}  // namespace

FileFolder::~FileFolder() {
  if (fd_ >= 0) close(fd_);
}

FileFolder::FileFolder(FileFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      base_(std::move(other.base_)),
      entry_(other.entry_),
      found_(other.found_) {}

FileFolder& FileFolder::operator=(FileFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    base_ = std::move(other.base_);
    entry_ = other.entry_;
    found_ = other.found_;
  }
  return *this;
}

bool FileFolder::EndsHere(int folder, const std::string& name) {
  errno = 0;
  if (fstatat(folder, name.c_str(), &entry_, AT_SYMLINK_NOFOLLOW) == 0) {
    found_ = !S_ISLNK(entry_.st_mode);
    return found_;
  }
  found_ = false;
  if (errno != ENOENT) return false;
  errno = 0;
  return true;
}

bool FileFolder::Reach(const std::string& path) {
  *this = FileFolder();
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  Walk walk;
  walk.todo = PartsOf(path);
  walk.folder = path[0] == '/' ? OpenTop() : OpenFolderAt(AT_FDCWD, ".");
  if (walk.folder < 0) return false;
  int error = EISDIR;  // unless a step fails: the path ends in a folder
  while (!walk.todo.empty()) {
    std::string part = std::move(walk.todo.front());
    walk.todo.pop_front();
    if (!walk.todo.empty()) {
      if (StepInto(walk, part)) continue;
      error = errno;
      break;
    }
    if (part == "." || part == "..") break;
    if (EndsHere(walk.folder, part)) {
      fd_ = walk.folder;  // the file itself, or its missing name
      base_ = std::move(part);
      return true;
    }
    // A link, whose target is walked in its place.
    std::string target;
    if (errno != 0 || !ReadLinkAt(walk.folder, part, target) ||
        !MayFollow(walk.folder, part) || !FollowLink(walk, target)) {
      error = errno;
      break;
    }
  }
  if (walk.folder >= 0) close(walk.folder);
  errno = error;
  return false;
}

bool FileFolder::KeepsItsEntries() const {
#if defined(FS_IOC_GETFLAGS) && defined(FS_APPEND_FL) && \
    defined(FS_IMMUTABLE_FL)
  // The kernel reads and writes an int here, whatever the macro's type says.
  int flags = 0;
  if (ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return false;
  return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#else
  return false;
#endif
}

}  // namespace decrypt
