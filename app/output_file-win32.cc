// OutputFile on Windows: the C runtime's low-level files and a named new
// file, removed on Ctrl+C and SIGTERM, that replaces an existing result by
// ReplaceFileW (which keeps its access list and attributes). Windows
// replaces no file that is held open, so the new file is closed first and
// the result read back through a handle opened on it once it is in place.
// See output_file.h.
//
// Unlike the POSIX side, this one looks the result's path up again at each
// step (Open resolves a link there once, then Begin, the replacement and
// the read-back each go by that path), so it does not hold the folder it
// reached. Windows lets only privileged users make symbolic links, but any
// user may make a junction in a folder she can write, and a junction swapped
// on the path between two steps would send the later ones elsewhere: the
// new file, made by the runner, would then replace the file the junction
// leads to, which keeps its own access list (ReplaceFileW keeps the
// replaced file's). Runs in folders that only their own user can change,
// as a user's own folders are, are not exposed to this. Doing every step
// relative to an open folder handle, as the POSIX side does, needs the
// native calls (NtCreateFile relative to a folder handle, a rename by
// handle); that is still to be done.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "app/file_calls-win32.h"
#include "app/new_file_name.h"
#include "app/output_file.h"
#include "app/system_reason.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// The named new file that Ctrl+C and SIGTERM remove, and whether one exists.
char g_new_file[MAX_PATH + 1];
volatile std::sig_atomic_t g_has_new_file = 0;
volatile int g_new_fd = -1;  // its descriptor, closed first: Windows
                             // removes no file that is open

// Removes the named new file, then ends the process as the signal would.
extern "C" void RemoveNewFileAndEnd(int signal_number) {
  if (g_has_new_file != 0) {
    _close(g_new_fd);
    DeleteFileA(g_new_file);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Closes fd; returns whether that succeeded, with errno set when it did not.
bool Close(int& fd) {
  const int closing = std::exchange(fd, -1);
  return closing < 0 || _close(closing) == 0;
}

// The system's words for the last failed call of Windows' own.
std::string WindowsReason() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

// The full path of the file at path. ReplaceFileW takes full paths only
// (wine fails on relative ones with ERROR_DIRECTORY).
std::wstring FullPath(const std::string& path) {
  std::wstring name = fs::path(path).wstring();
  const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return name;
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return name;
  full.resize(n);
  return full;
}

// The errno that stands for Windows' error code `error`, as far as the
// reports of OpenShared's callers tell them apart.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// Opens the file at path as `disposition` says (CREATE_NEW or
// OPEN_EXISTING) for `access`, letting others read, write, rename and
// delete it while it is open; returns its descriptor, or -1 with errno set
// (EEXIST when a new file's path exists).
int OpenShared(const std::string& path, DWORD access, DWORD disposition) {
  const HANDLE file = TheFileCalls().create_file(
      fs::path(path).wstring().c_str(), access,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  const int fd =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_BINARY);
  if (fd < 0) CloseHandle(file);
  return fd;
}

// Whether another program holds the file at path open without letting
// others delete or rename it, so that no replace can succeed; GetLastError
// then says so. Asked before replacing, since a failed ReplaceFileW may
// leave a temporary file of its own in the folder (wine's does).
bool HeldAgainstReplacing(const std::wstring& path) {
  const HANDLE file = TheFileCalls().create_file(
      path.c_str(), DELETE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  CloseHandle(file);
  return false;
}

}  // namespace

struct OutputFile::System {
  std::string target;      // the file replaced: the result, or its target
  int fd = -1;             // where the text goes: new file, or the result
  bool in_place = false;   // whether fd is the result itself
  std::string new_name;    // the named new file; empty while it has none
  int read_fd = -1;        // the result put in place, to read back (Commit)
  std::uint64_t read = 0;  // bytes ReadBack handed out so far
};

OutputFile::OutputFile(std::string name)
    : name_(std::move(name)), system_(std::make_unique<System>()) {}

OutputFile::~OutputFile() {
  System& s = *system_;
  g_has_new_file = 0;
  Close(s.fd);
  Close(s.read_fd);
  if (!s.new_name.empty()) DeleteFileA(s.new_name.c_str());
}

void OutputFile::Open() {
  System& s = *system_;
  std::error_code ec;
  s.target = name_;
  const fs::path link = name_;
  if (fs::is_symlink(fs::symlink_status(link, ec))) {
    s.target = fs::weakly_canonical(link, ec).string();
    if (ec) s.target = name_;
  }
  const auto target_status = fs::status(s.target, ec);
  if (fs::exists(target_status) && !fs::is_regular_file(target_status)) {
    return Fail("cannot open", "not a regular file");
  }
  errno = 0;
  const int fd = _open(s.target.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
  if (fd < 0) return Fail("cannot open", SystemReason());
  _close(fd);
}

void OutputFile::Begin() {
  if (failed()) return;
  System& s = *system_;
  for (int attempt = 0; attempt < 100 && s.fd < 0; ++attempt) {
    std::string name = NewFileName(s.target);
    errno = 0;
    s.fd = OpenShared(name, GENERIC_WRITE, CREATE_NEW);
    if (s.fd >= 0) {
      s.new_name = std::move(name);
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (s.fd >= 0) {
    if (s.new_name.size() < sizeof(g_new_file)) {
      std::memcpy(g_new_file, s.new_name.c_str(), s.new_name.size() + 1);
      g_new_fd = s.fd;
      g_has_new_file = 1;
      std::signal(SIGINT, RemoveNewFileAndEnd);
      std::signal(SIGTERM, RemoveNewFileAndEnd);
    }
    return;
  }
  if (errno != EACCES) return Fail("cannot write", SystemReason());
  // The folder takes no new file, but the result itself is writable.
  errno = 0;
  s.fd = _open(s.target.c_str(), _O_RDWR | _O_BINARY);
  if (s.fd < 0) s.fd = _open(s.target.c_str(), _O_WRONLY | _O_BINARY);
  if (s.fd < 0) return Fail("cannot open", SystemReason());
  s.in_place = true;
}

long long OutputFile::WriteSome(const char* data, std::size_t n) {
  constexpr std::size_t kMostAtOnce = 1U << 30;  // _write takes an unsigned
  return TheFileCalls().write(
      system_->fd, data,
      static_cast<unsigned>(n < kMostAtOnce ? n : kMostAtOnce));
}

void OutputFile::Commit() {
  if (failed()) return;
  System& s = *system_;
  errno = 0;
  if (s.in_place) {
    if (TheFileCalls().change_size(s.fd, static_cast<__int64>(written_)) != 0) {
      return Fail("cannot truncate", SystemReason());
    }
    s.read_fd = _dup(s.fd);  // -1 where the result cannot be read
    if (!Close(s.fd)) Fail("cannot write", SystemReason());
    return;
  }
  g_has_new_file = 0;  // the handler closes nothing from here on
  // Windows replaces no file that this run holds open (wine reports a
  // sharing violation even for a handle that only reads and shares all),
  // so the result is read back from its name once it is in place.
  if (!Close(s.fd)) return Fail("cannot write", SystemReason());
  const std::wstring target = FullPath(s.target);
  const std::wstring new_file = FullPath(s.new_name);
  // The attributes that ReplaceFileW carries over on Windows, given here
  // too, since wine's does not.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD older = GetFileAttributesW(target.c_str());
  if (older != INVALID_FILE_ATTRIBUTES && (older & kKept) != 0 &&
      SetFileAttributesW(new_file.c_str(), older & kKept) == 0) {
    return Fail("cannot keep the attributes of", WindowsReason());
  }
  if (HeldAgainstReplacing(target)) {
    return Fail("cannot replace", WindowsReason());
  }
  // Open made the result, so there always is one to replace; it may have
  // gone since.
  if (TheFileCalls().replace(target.c_str(), new_file.c_str(), nullptr,
                             REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                             nullptr) == 0) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND ||
        MoveFileExW(new_file.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING) == 0) {
      return Fail("cannot replace", WindowsReason());
    }
  }
  s.new_name.clear();
  s.read_fd = OpenShared(s.target, GENERIC_READ, OPEN_EXISTING);
  if (s.read_fd < 0) Fail("cannot read back", SystemReason());
}

long long OutputFile::ReadBack(char* data, std::size_t n) {
  System& s = *system_;
  if (s.read_fd < 0) {
    errno = EACCES;  // written in place, to a file this run may not read
    return -1;
  }
  constexpr std::size_t kMostAtOnce = 1U << 30;  // _read takes an unsigned
  if (_lseeki64(s.read_fd, static_cast<__int64>(s.read), SEEK_SET) < 0) {
    return -1;
  }
  const int done =
      _read(s.read_fd, data,
            static_cast<unsigned>(n < kMostAtOnce ? n : kMostAtOnce));
  if (done > 0) s.read += static_cast<std::uint64_t>(done);
  return done;
}

}  // namespace decrypt
