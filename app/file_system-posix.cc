// FileSystem on POSIX systems: one call of the C library's each, on file
// descriptors, errno read right where a call fails. Linux's own calls
// (O_PATH, O_TMPFILE, /proc/self/fd, the access-list attributes) are used
// where the system has them; Windows' calls are left to FileSystem's own
// definitions, which fail them with not_supported. See file_system.h.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "app/access_list.h"
#include "app/file_folder.h"
#include "app/file_system.h"

namespace decrypt {
namespace {

// Where Linux shows the files a process holds open, by number.
constexpr const char* kOwnFiles = "/proc/self/fd";

// How a file is opened by name to learn what it is: without any access to
// it where the system can (Linux's O_PATH: no right on the file is needed
// and nothing of it is opened but its place). Elsewhere it is opened for
// reading, non-blocking, so that a pipe put there cannot hang the open; a
// result that the runner may write but not read is then refused there.
#ifdef O_PATH
constexpr int kByName = O_PATH | O_CLOEXEC;
#else
constexpr int kByName = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif

// The flags of every open for reading or writing a result: a pipe or
// terminal can never hang the run or become its terminal.
constexpr int kIoFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The failure of the call of kind `call` that just failed, from errno.
FileStatus Failed(FileCall call) { return FileStatus::Errno(call, errno); }

// Success where result, a call's return, is not negative; else the failure.
FileStatus Checked(FileCall call, long long result) {
  return result >= 0 ? FileStatus() : Failed(call);
}

// Keeps fd, a call's return, in file where it is a descriptor; returns
// success, or the failure with errno.
FileStatus Opened(FileCall call, int fd, Handle& file) {
  if (fd < 0) return Failed(call);
  file = fd;
  return {};
}

// The descriptor of a handle.
int Fd(Handle h) { return static_cast<int>(h); }

// The open flags for access.
int FlagsFor(FileAccess access) {
  switch (access) {
    case FileAccess::kRead:
      return O_RDONLY;
    case FileAccess::kWrite:
      return O_WRONLY;
    case FileAccess::kReadWrite:
      return O_RDWR;
  }
  return O_RDONLY;
}

// The path of the file open as file in /proc/self/fd.
std::string OwnFile(Handle file) {
  return std::string(kOwnFiles) + "/" + std::to_string(file);
}

// What st says of a file.
FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.id = static_cast<std::uint64_t>(st.st_ino);
  info.mode = static_cast<std::uint32_t>(st.st_mode);
  info.owner = static_cast<std::uint32_t>(st.st_uid);
  info.group = static_cast<std::uint32_t>(st.st_gid);
  info.regular = S_ISREG(st.st_mode);
  return info;
}

class PosixFileSystem : public FileSystem {
 public:
  FileStatus OpenToRead(const std::string& name, Handle& file) override {
    return Opened(FileCall::kOpen, open(name.c_str(), O_RDONLY | O_CLOEXEC),
                  file);
  }

  FileStatus Read(Handle file, char* data, std::size_t n,
                  std::size_t& got) override {
    ssize_t done = 0;
    do {
      done = read(Fd(file), data, n);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return Failed(FileCall::kRead);
    got = static_cast<std::size_t>(done);
    return {};
  }

  FileStatus ReadAt(Handle file, char* data, std::size_t n, std::uint64_t at,
                    std::size_t& got) override {
    ssize_t done = 0;
    do {
      done = pread(Fd(file), data, n, static_cast<off_t>(at));
    } while (done < 0 && errno == EINTR);
    if (done < 0) return Failed(FileCall::kRead);
    got = static_cast<std::size_t>(done);
    return {};
  }

  FileStatus Write(Handle file, const char* data, std::size_t n,
                   std::size_t& done) override {
    errno = 0;
    ssize_t put = 0;
    do {
      put = write(Fd(file), data, n);
    } while (put < 0 && errno == EINTR);
    return Wrote(put, done);
  }

  FileStatus WriteAt(Handle file, const char* data, std::size_t n,
                     std::uint64_t at, std::size_t& done) override {
    errno = 0;
    ssize_t put = 0;
    do {
      put = pwrite(Fd(file), data, n, static_cast<off_t>(at));
    } while (put < 0 && errno == EINTR);
    return Wrote(put, done);
  }

  FileStatus Truncate(Handle file, std::uint64_t size) override {
    return Checked(FileCall::kTruncate,
                   ftruncate(Fd(file), static_cast<off_t>(size)));
  }

  FileStatus Describe(Handle file, FileInfo& info) override {
    struct stat st {};
    if (fstat(Fd(file), &st) != 0) return Failed(FileCall::kStat);
    info = InfoOf(st);
    return {};
  }

  FileStatus CreateIn(Handle folder, const std::string& name,
                      Handle& file) override {
    constexpr mode_t kOwnerOnly = 0600;  // rw-------
    return Opened(
        FileCall::kCreate,
        openat(Fd(folder), name.c_str(),
               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly),
        file);
  }

  FileStatus RemoveIn(Handle folder, const std::string& name) override {
    return Checked(FileCall::kRemove, unlinkat(Fd(folder), name.c_str(), 0));
  }

  FileStatus Close(Handle& file) override {
    const Handle closing = std::exchange(file, kNoHandle);
    if (closing == kNoHandle) return {};
    return Checked(FileCall::kClose, close(Fd(closing)));
  }

  FileStatus OpenPlace(const std::string& name, Handle& placed) override {
    return Opened(FileCall::kOpen, open(name.c_str(), kByName), placed);
  }

  FileStatus OpenPlaceIn(Handle folder, const std::string& name,
                         Handle& placed) override {
    return Opened(FileCall::kOpen,
                  openat(Fd(folder), name.c_str(), kByName | O_NOFOLLOW),
                  placed);
  }

  FileStatus ReachFolder(const std::string& path, Handle& folder,
                         std::string& base, FileInfo& entry,
                         bool& found) override {
    FileFolder reached;
    if (!reached.Reach(path)) return Failed(FileCall::kFolder);
    found = reached.entry() != nullptr;
    if (found) entry = InfoOf(*reached.entry());
    base = reached.base();
    folder = reached.Release();
    return {};
  }

  FileStatus DescribeEntry(Handle folder, const std::string& name,
                           FileInfo& info) override {
    struct stat st {};
    if (fstatat(Fd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Failed(FileCall::kStat);
    }
    info = InfoOf(st);
    return {};
  }

  FileStatus KeepsItsEntries(Handle folder, bool& keeps) override {
#if defined(FS_IOC_GETFLAGS) && defined(FS_APPEND_FL) && \
    defined(FS_IMMUTABLE_FL)
    // The kernel reads and writes an int here, whatever the macro's type
    // says.
    int flags = 0;
    if (ioctl(Fd(folder), FS_IOC_GETFLAGS, &flags) != 0) {
      return Failed(FileCall::kStat);
    }
    keeps = (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
    return {};
#else
    keeps = false;
    return FileSystem::KeepsItsEntries(folder, keeps);  // not_supported
#endif
  }

  FileStatus ReachOwnFiles() override {
    return Checked(FileCall::kOwnFiles, access(kOwnFiles, X_OK));
  }

  FileStatus ReopenOwn(Handle placed, FileAccess access,
                       Handle& file) override {
    return Opened(FileCall::kOwnFiles,
                  open(OwnFile(placed).c_str(), FlagsFor(access) | kIoFlags),
                  file);
  }

  FileStatus OpenIn(Handle folder, const std::string& name, FileAccess access,
                    Handle& file) override {
    return Opened(FileCall::kOpen,
                  openat(Fd(folder), name.c_str(),
                         FlagsFor(access) | kIoFlags | O_NOFOLLOW),
                  file);
  }

  FileStatus CreateResultIn(Handle folder, const std::string& name,
                            Handle& file) override {
    constexpr mode_t kNewMode = 0666;  // rw-rw-rw-, less the umask
    return Opened(
        FileCall::kOpen,
        openat(Fd(folder), name.c_str(),
               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | kIoFlags, kNewMode),
        file);
  }

  FileStatus CreateUnnamedIn(Handle folder, Handle& file) override {
#ifdef O_TMPFILE
    constexpr mode_t kOwnerOnly = 0600;  // rw-------
    return Opened(
        FileCall::kUnnamed,
        openat(Fd(folder), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kOwnerOnly),
        file);
#else
    return FileSystem::CreateUnnamedIn(folder, file);   // not_supported
#endif
  }

  FileStatus LinkIn(Handle file, Handle folder,
                    const std::string& name) override {
    return Checked(FileCall::kLink,
                   linkat(AT_FDCWD, OwnFile(file).c_str(), Fd(folder),
                          name.c_str(), AT_SYMLINK_FOLLOW));
  }

  FileStatus GiveOwner(Handle file, std::uint32_t owner,
                       std::uint32_t group) override {
    return Checked(FileCall::kChown, fchown(Fd(file), static_cast<uid_t>(owner),
                                            static_cast<gid_t>(group)));
  }

  FileStatus GiveBits(Handle file, std::uint32_t bits) override {
    return Checked(FileCall::kChmod,
                   fchmod(Fd(file), static_cast<mode_t>(bits & 07777)));
  }

  FileStatus ReadAccessList(Handle file, std::string& list) override {
    if (::decrypt::ReadAccessList(Fd(file), list)) return {};
    return Failed(FileCall::kReadAccessList);
  }

  FileStatus WriteAccessList(Handle file, const std::string& list) override {
    if (::decrypt::WriteAccessList(Fd(file), list)) return {};
    return Failed(FileCall::kAccessList);
  }

  FileStatus RemoveAccessList(Handle file) override {
    if (::decrypt::RemoveAccessList(Fd(file))) return {};
    return Failed(FileCall::kAccessList);
  }

  FileStatus RenameIn(Handle folder, const std::string& from,
                      const std::string& to) override {
    return Checked(FileCall::kRename,
                   renameat(Fd(folder), from.c_str(), Fd(folder), to.c_str()));
  }

  FileStatus Duplicate(Handle file, Handle& copy) override {
    return Opened(FileCall::kDuplicate, fcntl(Fd(file), F_DUPFD_CLOEXEC, 0),
                  copy);
  }

 private:
  // The outcome of a write that returned put: done bytes, or the failure
  // (one that wrote nothing without a reason included).
  static FileStatus Wrote(ssize_t put, std::size_t& done) {
    if (put > 0) {
      done = static_cast<std::size_t>(put);
      return {};
    }
    if (put == 0 || errno == 0) return UnknownFailure(FileCall::kWrite);
    return Failed(FileCall::kWrite);
  }
};

}  // namespace

FileSystem& FileSystem::Default() {
  static auto* const files = new PosixFileSystem();
  return *files;
}

}  // namespace decrypt
