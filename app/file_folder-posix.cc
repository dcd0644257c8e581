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
  std::deque<std::string> todo = PartsOf(path);
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  int folder = OpenFolderAt(AT_FDCWD, path[0] == '/' ? "/" : ".");
  if (folder < 0) return false;
  int links = 0;
  std::string target;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    const bool last = todo.empty();
    if (part == "." || part == "..") {
      if (last) break;  // the path ends in a folder
      if (part == ".") continue;
    } else if (last && EndsHere(folder, part)) {
      fd_ = folder;  // the file itself, or its missing name
      base_ = std::move(part);
      return true;
    } else if (last && errno != 0) {
      CloseKeepingErrno(folder);
      return false;
    } else if (ReadLinkAt(folder, part, target)) {
      // A link: its target is walked in its place, from its folder.
      errno = ELOOP;
      if (++links > kMaxLinks || target.empty()) {
        if (target.empty()) errno = ENOENT;
        CloseKeepingErrno(folder);
        return false;
      }
      std::deque<std::string> parts = PartsOf(target);
      todo.insert(todo.begin(), parts.begin(), parts.end());
      if (target[0] == '/') {
        const int top = OpenFolderAt(AT_FDCWD, "/");
        CloseKeepingErrno(folder);
        if (top < 0) return false;
        folder = top;
      }
      continue;
    } else if (last || errno != EINVAL) {
      CloseKeepingErrno(folder);  // not searchable, not a folder, gone
      return false;
    }
    const int next = OpenFolderAt(folder, part.c_str());
    CloseKeepingErrno(folder);
    if (next < 0) return false;
    folder = next;
  }
  close(folder);
  errno = EISDIR;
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
