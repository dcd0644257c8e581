// OutputFile on Windows: the C runtime's low-level files and a named new
// file, removed on Ctrl+C and SIGTERM, that takes the result's place by a
// rename. See output_file.h.
//
// How no step after the open goes astray. The result is opened by its name
// once (Windows follows a link or a junction there by its own rules); what
// that open reached is then used, never the name again:
//
// - the file's id and volume, and the path Windows gives for it; the folder
//   on that path is opened and held, and must list the file opened under
//   its name (else the path changed in between, and the result is opened
//   again);
// - the older file's attributes and access list, read at the open through a
//   handle closed at once (Windows renames over no file that is held open,
//   and other runs replace it too);
// - the new file is made by a path into the held folder and from then on
//   used through its own handles only: given those attributes and that
//   access list, renamed relative to the held folder (RenameInFolder, which
//   looks no path up) and read back;
// - the in-place fallback opens the file at the held folder's path without
//   following a link there, and writes only once that handle shows the file
//   opened (its id).
//
// A junction swapped on the path, or a folder on it renamed, after the open
// can therefore send no step elsewhere: wherever the new file was made, the
// rename puts it in the folder held, and nothing is written to a file not
// known to be the one opened. (The working folder itself cannot be renamed
// while a program runs in it.) Just before the rename the held folder must
// still list a file (not a folder, a link or a junction) under the result's
// name: the one opened, or another run's result put in its place meanwhile;
// unlike the POSIX side, which compares owner, bits and access list, any
// file passes here. Under wine, calls relative to a folder handle go by the
// name the folder had when it was opened, so there a folder renamed
// meanwhile makes the rename fail instead ("cannot replace").

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/file_calls-win32.h"
#include "app/new_file_name.h"
#include "app/output_file.h"
#include "app/system_reason.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// Why a result is not replaced when its path led to another file.
constexpr const char* kNoLongerTheFileOpened =
    "its path names another file than the one opened";

// How often the result is opened again before the run gives up, where its
// folder does not list the file opened (its path changed meanwhile).
constexpr int kOpenAttempts = 10;

// How often a rename refused because the result is held open is tried,
// and how many milliseconds apart.
constexpr int kRenameAttempts = 10;
constexpr DWORD kRenamePause = 20;

// Shared with every other opener: others may read, write, rename and
// delete the files this run holds open.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The new file that Ctrl+C and SIGTERM remove, and whether one exists.
volatile HANDLE g_new_handle = INVALID_HANDLE_VALUE;
volatile std::sig_atomic_t g_has_new_file = 0;

// Marks the file behind handle to be removed once its last handle closes.
void RemoveOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO remove{};
  remove.DeleteFile = TRUE;
  SetFileInformationByHandle(file, FileDispositionInfo, &remove,
                             sizeof(remove));
}

// Removes the new file (once the process has closed it, as it ends), then
// ends the process as the signal would.
extern "C" void RemoveNewFileAndEnd(int signal_number) {
  if (g_has_new_file != 0) RemoveOnClose(g_new_handle);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Closes fd; returns whether that succeeded, with errno set when it did not.
bool Close(int& fd) {
  const int closing = std::exchange(fd, -1);
  return closing < 0 || _close(closing) == 0;
}

// Closes handle, if open.
void Close(HANDLE& handle) {
  const HANDLE closing = std::exchange(handle, INVALID_HANDLE_VALUE);
  if (closing != INVALID_HANDLE_VALUE) CloseHandle(closing);
}

// The system's words for the last failed call of Windows' own.
std::string WindowsReason() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

// The errno that stands for Windows' error code `error`, as far as the
// reports of the callers of AsDescriptor tell them apart.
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

// The descriptor for file, which it then owns; -1 with errno set (from
// GetLastError) where file is invalid or no descriptor can be had.
int AsDescriptor(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  const int fd =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_BINARY);
  if (fd < 0) CloseHandle(file);
  return fd;
}

// The handle behind the C runtime's descriptor fd; INVALID_HANDLE_VALUE
// for none.
HANDLE HandleOf(int fd) {
  // The C runtime hands handles out as integers.
  return reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(fd));
}

// The path Windows gives for the file or folder behind handle; empty when
// it gives none.
std::wstring FinalPath(HANDLE handle) {
  const DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, 0);
  if (size == 0) return {};
  std::wstring path(size, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(handle, path.data(), size, 0);
  if (n == 0 || n >= size) return {};
  path.resize(n);
  return path;
}

// A file's identity: its volume and its id on it.
struct FileId {
  DWORD volume = 0;
  std::uint64_t id = 0;
};

// The identity of the file behind handle, or nothing when it cannot be had.
bool IdOf(HANDLE handle, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info) == 0) return false;
  id.volume = info.dwVolumeSerialNumber;
  id.id = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

// What the folder behind `folder` lists under `name`.
struct Entry {
  bool found = false;
  std::uint64_t id = 0;  // its file id on the folder's volume
  DWORD attributes = 0;  // FILE_ATTRIBUTE_*
};

// Looks `name` up in the listing of the folder held open (case as Windows
// compares names), without following any link.
Entry Lookup(HANDLE folder, const std::wstring& name) {
  Entry entry;
  std::vector<unsigned char> listing(std::size_t{64} << 10);
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder, kind, listing.data(),
                                      static_cast<DWORD>(listing.size())) !=
         0) {
    kind = FileIdBothDirectoryInfo;
    std::size_t at = 0;
    for (;;) {
      const auto* e =
          reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing.data() + at);
      const int length = static_cast<int>(e->FileNameLength / sizeof(wchar_t));
      if (CompareStringOrdinal(e->FileName, length, name.c_str(),
                               static_cast<int>(name.size()),
                               TRUE) == CSTR_EQUAL) {
        entry.found = true;
        entry.id = static_cast<std::uint64_t>(e->FileId.QuadPart);
        entry.attributes = e->FileAttributes;
        return entry;
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  return entry;
}

// The attributes that a replaced result keeps, as ReplaceFileW keeps them.
constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                        FILE_ATTRIBUTE_ARCHIVE |
                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What the new file takes from the older one: its kept attributes and its
// access list (DACL), read through the older's handle at the open.
struct Older {
  Older() = default;
  ~Older() { LocalFree(descriptor); }
  Older(const Older&) = delete;
  Older& operator=(const Older&) = delete;

  // Reads them from the file behind opened, which it leaves open; false
  // with GetLastError set when that fails.
  bool Read(HANDLE opened);

  FileId id;                                  // the file's identity
  DWORD attributes = 0;                       // its kept attributes
  PSECURITY_DESCRIPTOR descriptor = nullptr;  // holds `list`; LocalFree
  PACL list = nullptr;                        // its access list
  bool list_protected = false;  // whether the folder's list is not inherited
  DWORD list_error = ERROR_SUCCESS;  // why there is no list, if there is none
};

bool Older::Read(HANDLE opened) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(opened, &info) == 0) return false;
  id.volume = info.dwVolumeSerialNumber;
  id.id = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  attributes = info.dwFileAttributes & kKept;
  LocalFree(std::exchange(descriptor, nullptr));
  list = nullptr;
  // A handle of its own that may read the access list (the C runtime's
  // may not), closed at once: Windows replaces no file that is held open.
  const HANDLE reader = ReOpenFile(opened, READ_CONTROL, kShareAll, 0);
  if (reader == INVALID_HANDLE_VALUE) {
    list_error = GetLastError();
    return true;
  }
  list_error =
      GetSecurityInfo(reader, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, &list, nullptr, &descriptor);
  CloseHandle(reader);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (list_error == ERROR_SUCCESS &&
      GetSecurityDescriptorControl(descriptor, &control, &revision) != 0) {
    list_protected = (control & SE_DACL_PROTECTED) != 0;
  }
  return true;
}

// Gives the file behind `to` the older one's kept attributes.
bool GiveAttributes(const Older& older, HANDLE to) {
  if (older.attributes == 0) return true;
  FILE_BASIC_INFO basic{};  // times left as they are
  basic.FileAttributes = older.attributes;
  return SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof(basic)) !=
         0;
}

// Gives the file behind `to` the older one's access list, inherited entries
// as `to`'s folder gives them; the error code, or ERROR_SUCCESS.
DWORD GiveAccessList(const Older& older, HANDLE to) {
  if (older.list_error != ERROR_SUCCESS) return older.list_error;
  return SetSecurityInfo(
      to, SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION |
          (older.list_protected ? PROTECTED_DACL_SECURITY_INFORMATION
                                : UNPROTECTED_DACL_SECURITY_INFORMATION),
      nullptr, nullptr, older.list, nullptr);
}

}  // namespace

struct OutputFile::System {
  std::string target;  // the path opened: the result, or its target
  Older older;         // what the file opened was
  HANDLE folder = INVALID_HANDLE_VALUE;  // the folder that holds it
  std::wstring base;                     // its name there
  int fd = -1;            // where the text goes: new file, or the result
  bool in_place = false;  // whether fd is the result itself
  bool has_new = false;   // whether a new file is not yet in place
  HANDLE mover = INVALID_HANDLE_VALUE;  // the new file, to rename (Commit)
  int read_fd = -1;        // the result put in place, to read back (Commit)
  int read_error = 0;      // why read_fd could not be opened, if it could not
  std::uint64_t read = 0;  // bytes ReadBack handed out so far
};

OutputFile::OutputFile(std::string name)
    : name_(std::move(name)), system_(std::make_unique<System>()) {}

OutputFile::~OutputFile() {
  System& s = *system_;
  g_has_new_file = 0;
  if (s.has_new) {
    RemoveOnClose(s.mover != INVALID_HANDLE_VALUE ? s.mover : HandleOf(s.fd));
  }
  Close(s.fd);
  Close(s.mover);
  Close(s.read_fd);
  Close(s.folder);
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
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    errno = 0;
    int fd = _open(s.target.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
    if (fd < 0) return Fail("cannot open", SystemReason());
    const HANDLE opened = HandleOf(fd);
    if (GetFileType(opened) != FILE_TYPE_DISK) {
      Close(fd);
      return Fail("cannot open", "not a regular file");
    }
    const std::wstring path = FinalPath(opened);
    const bool read = s.older.Read(opened);
    const DWORD error = GetLastError();
    Close(fd);
    if (!read || path.empty()) {
      SetLastError(error);
      return Fail("cannot open", WindowsReason());
    }
    if (ReachFolder(path)) return;
  }
  // The path kept changing under the run: another file each time.
  Fail("cannot replace", kNoLongerTheFileOpened);
}

bool OutputFile::ReachFolder(const std::wstring& path) {
  System& s = *system_;
  Close(s.folder);
  const std::size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return false;
  s.base = path.substr(slash + 1);
  s.folder = CreateFileW(
      path.substr(0, slash).c_str(),
      FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  FileId folder_id;
  if (s.folder == INVALID_HANDLE_VALUE || !IdOf(s.folder, folder_id)) {
    return false;  // that folder is gone or changed: look again
  }
  const Entry entry = Lookup(s.folder, s.base);
  return folder_id.volume == s.older.id.volume && entry.found &&
         entry.id == s.older.id.id;
}

void OutputFile::PrepareNewFile(void* new_file) {
  System& s = *system_;
  // The attributes that ReplaceFileW would keep.
  if (!GiveAttributes(s.older, new_file)) {
    return Fail("cannot keep the attributes of", WindowsReason());
  }
  // The new file's handles for the rest, opened before it takes the older
  // one's access list, which may not let this run open it again: one that
  // only deletes, to rename it (and remove it), and one that only reads, to
  // read the result back (the one written through may delete, which would
  // make the C runtime's opens of the result in other runs fail, as they
  // do not share deleting).
  s.mover = ReOpenFile(new_file, DELETE, kShareAll, 0);
  if (s.mover == INVALID_HANDLE_VALUE) {
    return Fail("cannot replace", WindowsReason());
  }
  g_new_handle = s.mover;
  errno = 0;
  s.read_fd = AsDescriptor(ReOpenFile(new_file, GENERIC_READ, kShareAll, 0));
  s.read_error = errno;
  // The access list that ReplaceFileW would keep.
  if (const DWORD error = GiveAccessList(s.older, new_file)) {
    SetLastError(error);
    return Fail("cannot keep the access list of", WindowsReason());
  }
}

void OutputFile::Begin() {
  if (failed()) return;
  System& s = *system_;
  // Made by a path through the held folder; should a folder on that path
  // have changed since, the rename by handle still brings it there.
  const std::wstring folder = FinalPath(s.folder);
  for (int attempt = 0; attempt < 100 && s.fd < 0; ++attempt) {
    const std::wstring name =
        folder + L"\\" + fs::path(NewFileName(s.target)).filename().wstring();
    errno = 0;
    s.fd = AsDescriptor(TheFileCalls().create_file(
        name.c_str(),
        GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC |
            FILE_WRITE_ATTRIBUTES,
        kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (s.fd < 0 && errno != EEXIST) break;
  }
  if (s.fd >= 0) {
    s.has_new = true;
    const HANDLE new_file = HandleOf(s.fd);
    g_new_handle = new_file;
    g_has_new_file = 1;
    std::signal(SIGINT, RemoveNewFileAndEnd);
    std::signal(SIGTERM, RemoveNewFileAndEnd);
    return PrepareNewFile(new_file);
  }
  if (errno != EACCES) return Fail("cannot write", SystemReason());
  // The folder takes no new file, but the result itself is writable: the
  // file opened, found again in the held folder's path without following a
  // link there, and opened for writing only once it is known to be that
  // file (its id), through the handle that told.
  errno = 0;
  const HANDLE found = CreateFileW(
      (folder + L"\\" + s.base).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  FileId id;
  if (found == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return Fail("cannot open", SystemReason());
  }
  if (!IdOf(found, id) || id.volume != s.older.id.volume ||
      id.id != s.older.id.id || GetFileType(found) != FILE_TYPE_DISK) {
    CloseHandle(found);
    return Fail("cannot replace", kNoLongerTheFileOpened);
  }
  s.fd = AsDescriptor(
      ReOpenFile(found, GENERIC_READ | GENERIC_WRITE, kShareAll, 0));
  if (s.fd < 0) {
    s.fd = AsDescriptor(ReOpenFile(found, GENERIC_WRITE, kShareAll, 0));
  }
  CloseHandle(found);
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
  // The handle written through is closed first, so that a failure only
  // closing reports stops the rename.
  if (!Close(s.fd)) return Fail("cannot write", SystemReason());
  // Windows renames over no file that is held open, as another run holds
  // the result while it opens it or reads it back: a refused rename is
  // tried again a few times, a moment apart, before the run gives up.
  BOOL renamed = FALSE;
  for (int attempt = 0; attempt < kRenameAttempts && renamed == 0; ++attempt) {
    if (attempt > 0) Sleep(kRenamePause);
    // The name must still hold a file: the one opened, or another run's
    // result put in its place meanwhile.
    const Entry entry = Lookup(s.folder, s.base);
    if (!entry.found ||
        (entry.attributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return Fail("cannot replace", kNoLongerTheFileOpened);
    }
    g_has_new_file = 0;  // the handler removes nothing from here on
    renamed = TheFileCalls().rename(s.mover, s.folder, s.base.c_str());
    if (renamed == 0) {
      g_has_new_file = 1;
      const DWORD error = GetLastError();
      if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
        break;
      }
    }
  }
  if (renamed == 0) return Fail("cannot replace", WindowsReason());
  s.has_new = false;
  Close(s.mover);
  if (s.read_fd < 0) {
    errno = s.read_error;
    Fail("cannot read back", SystemReason());
  }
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
