// FileSystem on Windows: Win32 handles, and the C runtime's open for the
// result. See file_system.h.
//
// Read reads as the C runtime reads a file in text mode, as the program
// always read its input: a Ctrl+Z (0x1A) ends the file (line ends need no
// care: the run drops them). ReadAt reads every byte, for the result read
// back.
//
// Each call's failure is read once, where it fails. The calls that stand in
// for the C runtime's (read, write, seek, truncate, close, the input's open)
// report the errno that the C runtime's own would set for the same code of
// Windows (CrtErrno), so that their messages are the C runtime's; the calls
// that are Windows' own report GetLastError.

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/file_system.h"
#include "app/rename_in_folder.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// Shared with every other opener: others may read, write, rename and
// delete the files this run holds open.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The character that ends a text file for the C runtime: Ctrl+Z.
constexpr char kCtrlZ = '\x1A';

// The most one ReadFile or WriteFile is asked to move.
constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;

// Handles as the seam carries them, and back.
HANDLE AsHandle(Handle h) {
  return reinterpret_cast<HANDLE>(h);  // NOLINT(performance-no-int-to-ptr)
}
Handle AsSeam(HANDLE h) { return reinterpret_cast<Handle>(h); }

// The errno that the C runtime sets for Windows' error code `error`, as
// its _dosmaperr does.
int CrtErrno(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_FAIL_I24:
    case ERROR_DRIVE_LOCKED:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_NOT_LOCKED:
    case ERROR_LOCK_FAILED:
      return EACCES;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_TARGET_HANDLE:
    case ERROR_DIRECT_ACCESS_HANDLE:
      return EBADF;
    case ERROR_ARENA_TRASHED:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_INVALID_BLOCK:
    case ERROR_NOT_ENOUGH_QUOTA:
      return ENOMEM;
    case ERROR_BAD_ENVIRONMENT:
      return E2BIG;
    case ERROR_BAD_FORMAT:
      return ENOEXEC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NO_PROC_SLOTS:
    case ERROR_MAX_THRDS_REACHED:
    case ERROR_NESTING_NOT_ALLOWED:
      return EAGAIN;
    case ERROR_BROKEN_PIPE:
      return EPIPE;
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_WAIT_NO_CHILDREN:
    case ERROR_CHILD_NOT_COMPLETE:
      return ECHILD;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    default:
      break;
  }
  if (error >= ERROR_WRITE_PROTECT && error <= ERROR_SHARING_BUFFER_EXCEEDED) {
    return EACCES;
  }
  if (error >= ERROR_INVALID_STARTING_CODESEG &&
      error <= ERROR_INFLOOP_IN_RELOC_CHAIN) {
    return ENOEXEC;
  }
  return EINVAL;
}

// The failure of a call of kind `call` that stands in for the C runtime's:
// the errno it would set for GetLastError.
FileStatus CrtFailure(FileCall call) {
  return FileStatus::Errno(call, CrtErrno(GetLastError()));
}

// The failure of a call of Windows' own of kind `call`: GetLastError.
FileStatus WindowsFailure(FileCall call) {
  return {call, std::error_code(static_cast<int>(GetLastError()),
                                std::system_category())};
}

// Places the file's offset at `at`; FALSE with GetLastError set where that
// fails.
BOOL Seek(HANDLE file, std::uint64_t at) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(at);
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN);
}

class WindowsFileSystem : public FileSystem {
 public:
  FileStatus OpenToRead(const std::string& name, Handle& file) override;
  FileStatus Read(Handle file, char* data, std::size_t n,
                  std::size_t& got) override;
  FileStatus ReadAt(Handle file, char* data, std::size_t n, std::uint64_t at,
                    std::size_t& got) override;
  FileStatus Write(Handle file, const char* data, std::size_t n,
                   std::size_t& done) override;
  FileStatus WriteAt(Handle file, const char* data, std::size_t n,
                     std::uint64_t at, std::size_t& done) override;
  FileStatus Truncate(Handle file, std::uint64_t size) override;
  FileStatus Describe(Handle file, FileInfo& info) override;
  FileStatus CreateIn(Handle folder, const std::string& name,
                      Handle& file) override;
  FileStatus RemoveIn(Handle folder, const std::string& name) override;
  FileStatus Close(Handle& file) override;

  FileStatus LinkTarget(const std::string& name, std::string& target) override;
  FileStatus LookUp(const std::string& name, bool& exists,
                    bool& regular) override;
  FileStatus OpenResult(const std::string& name, Handle& file) override;
  FileStatus FinalPath(Handle handle, std::wstring& path) override;
  FileStatus OpenFolder(const std::wstring& path, Handle& folder) override;
  FileStatus FindInFolder(Handle folder, const std::wstring& name,
                          FolderEntry& entry) override;
  FileStatus OpenEntry(const std::wstring& path, Handle& file) override;
  FileStatus Reopen(Handle file, std::uint32_t access, Handle& again) override;
  FileStatus ReadSecurity(Handle file, std::string& descriptor) override;
  FileStatus GiveSecurity(Handle file, const std::string& descriptor) override;
  FileStatus SetAttributes(Handle file, std::uint32_t attributes) override;
  FileStatus RenameInto(Handle file, Handle folder,
                        const std::wstring& name) override;
  FileStatus RemoveOnClose(Handle file) override;
};

// --- Every system ---------------------------------------------------------

FileStatus WindowsFileSystem::OpenToRead(const std::string& name,
                                         Handle& file) {
  // As the C runtime opens a file for reading (shared for reading and
  // writing), by its narrow name.
  const HANDLE opened = CreateFileA(
      name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return CrtFailure(FileCall::kOpen);
  file = AsSeam(opened);
  return {};
}

FileStatus WindowsFileSystem::Read(Handle file, char* data, std::size_t n,
                                   std::size_t& got) {
  got = 0;
  DWORD done = 0;
  if (ReadFile(AsHandle(file), data,
               static_cast<DWORD>(n < kMostAtOnce ? n : kMostAtOnce), &done,
               nullptr) == 0) {
    return CrtFailure(FileCall::kRead);
  }
  // As the C runtime reads a text file: a Ctrl+Z ends it. The offset is
  // put back on it, so that every later read ends there too.
  const void* end = std::memchr(data, kCtrlZ, done);
  if (end != nullptr) {
    const auto before =
        static_cast<DWORD>(static_cast<const char*>(end) - data);
    LARGE_INTEGER back;
    back.QuadPart = -static_cast<LONGLONG>(done - before);
    if (SetFilePointerEx(AsHandle(file), back, nullptr, FILE_CURRENT) == 0) {
      return CrtFailure(FileCall::kSeek);
    }
    done = before;
  }
  got = done;
  return {};
}

FileStatus WindowsFileSystem::ReadAt(Handle file, char* data, std::size_t n,
                                     std::uint64_t at, std::size_t& got) {
  got = 0;
  if (Seek(AsHandle(file), at) == 0) return CrtFailure(FileCall::kSeek);
  DWORD done = 0;
  if (ReadFile(AsHandle(file), data,
               static_cast<DWORD>(n < kMostAtOnce ? n : kMostAtOnce), &done,
               nullptr) == 0) {
    return CrtFailure(FileCall::kRead);
  }
  got = done;
  return {};
}

FileStatus WindowsFileSystem::Write(Handle file, const char* data,
                                    std::size_t n, std::size_t& done) {
  DWORD wrote = 0;
  done = 0;
  if (WriteFile(AsHandle(file), data,
                static_cast<DWORD>(n < kMostAtOnce ? n : kMostAtOnce), &wrote,
                nullptr) == 0) {
    return CrtFailure(FileCall::kWrite);
  }
  // Nothing written without a failure: the C runtime calls that a full disk.
  if (wrote == 0) return FileStatus::Errno(FileCall::kWrite, ENOSPC);
  done = wrote;
  return {};
}

FileStatus WindowsFileSystem::WriteAt(Handle file, const char* data,
                                      std::size_t n, std::uint64_t at,
                                      std::size_t& done) {
  done = 0;
  if (Seek(AsHandle(file), at) == 0) return CrtFailure(FileCall::kSeek);
  return Write(file, data, n, done);
}

FileStatus WindowsFileSystem::Truncate(Handle file, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(AsHandle(file), FileEndOfFileInfo, &end,
                                 sizeof(end)) == 0) {
    return CrtFailure(FileCall::kTruncate);
  }
  return {};
}

FileStatus WindowsFileSystem::Describe(Handle file, FileInfo& info) {
  info = FileInfo{};
  // A pipe or a device is no regular file, and has no file id to read.
  if (GetFileType(AsHandle(file)) != FILE_TYPE_DISK) return {};
  BY_HANDLE_FILE_INFORMATION got;
  if (GetFileInformationByHandle(AsHandle(file), &got) == 0) {
    return WindowsFailure(FileCall::kStat);
  }
  info.device = got.dwVolumeSerialNumber;
  info.id = (std::uint64_t{got.nFileIndexHigh} << 32) | got.nFileIndexLow;
  info.attributes = got.dwFileAttributes;
  info.regular = (got.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return {};
}

FileStatus WindowsFileSystem::CreateIn(Handle folder, const std::string& name,
                                       Handle& file) {
  // By a path into the folder held: should a folder on that path have
  // changed since, RenameInto still brings the file there. Readable,
  // writable, and open to be renamed, removed and given its attributes and
  // access list.
  std::wstring path;
  if (FileStatus found = FinalPath(folder, path); !found.ok()) {
    return {FileCall::kCreate, found.error()};
  }
  path += L'\\';
  path += fs::path(name).filename().wstring();
  const HANDLE made = CreateFileW(
      path.c_str(),
      GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC | FILE_WRITE_ATTRIBUTES,
      kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE) return WindowsFailure(FileCall::kCreate);
  file = AsSeam(made);
  return {};
}

FileStatus WindowsFileSystem::RemoveIn(Handle folder, const std::string& name) {
  std::wstring path;
  if (FileStatus found = FinalPath(folder, path); !found.ok()) {
    return {FileCall::kRemove, found.error()};
  }
  path += L'\\';
  path += fs::path(name).filename().wstring();
  if (DeleteFileW(path.c_str()) == 0) return WindowsFailure(FileCall::kRemove);
  return {};
}

FileStatus WindowsFileSystem::Close(Handle& file) {
  const Handle closing = std::exchange(file, kNoHandle);
  if (closing == kNoHandle || CloseHandle(AsHandle(closing)) != 0) return {};
  return CrtFailure(FileCall::kClose);
}

// --- Windows --------------------------------------------------------------

FileStatus WindowsFileSystem::LinkTarget(const std::string& name,
                                         std::string& target) {
  target = name;
  std::error_code error;
  const fs::path link = name;
  const fs::file_status status = fs::symlink_status(link, error);
  if (!fs::is_symlink(status)) {
    // Nothing there is no failure: the result is made where it is missing.
    return error && status.type() != fs::file_type::not_found
               ? FileStatus(FileCall::kStat, error)
               : FileStatus();
  }
  std::string whole = fs::weakly_canonical(link, error).string();
  if (error) return {FileCall::kStat, error};
  target = std::move(whole);
  return {};
}

FileStatus WindowsFileSystem::LookUp(const std::string& name, bool& exists,
                                     bool& regular) {
  std::error_code error;
  const fs::file_status status = fs::status(name, error);
  exists = fs::exists(status);
  regular = fs::is_regular_file(status);
  if (error && status.type() != fs::file_type::not_found) {
    return {FileCall::kStat, error};
  }
  return {};
}

FileStatus WindowsFileSystem::OpenResult(const std::string& name,
                                         Handle& file) {
  errno = 0;
  const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
  if (fd < 0) return FileStatus::Errno(FileCall::kOpen, errno);
  // A handle of its own, so that the C runtime's descriptor can go at once.
  const HANDLE self = GetCurrentProcess();
  HANDLE own = INVALID_HANDLE_VALUE;
  const BOOL duplicated = DuplicateHandle(
      self,
      reinterpret_cast<HANDLE>(  // NOLINT(performance-no-int-to-ptr)
          _get_osfhandle(fd)),
      self, &own, 0, FALSE, DUPLICATE_SAME_ACCESS);
  const FileStatus status =
      duplicated != 0 ? FileStatus() : WindowsFailure(FileCall::kOpen);
  _close(fd);
  if (status.ok()) file = AsSeam(own);
  return status;
}

FileStatus WindowsFileSystem::FinalPath(Handle handle, std::wstring& path) {
  path.clear();
  const HANDLE h = AsHandle(handle);
  const DWORD size = GetFinalPathNameByHandleW(h, nullptr, 0, 0);
  if (size == 0) return WindowsFailure(FileCall::kFolder);
  std::wstring got(size, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(h, got.data(), size, 0);
  if (n == 0) return WindowsFailure(FileCall::kFolder);
  if (n >= size) {  // it grew in between: renamed meanwhile
    return {FileCall::kFolder,
            std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())};
  }
  got.resize(n);
  path = std::move(got);
  return {};
}

FileStatus WindowsFileSystem::OpenFolder(const std::wstring& path,
                                         Handle& folder) {
  const HANDLE opened = CreateFileW(
      path.c_str(),
      FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return WindowsFailure(FileCall::kFolder);
  folder = AsSeam(opened);
  return {};
}

FileStatus WindowsFileSystem::FindInFolder(Handle folder,
                                           const std::wstring& name,
                                           FolderEntry& entry) {
  entry = FolderEntry{};
  std::vector<unsigned char> listing(std::size_t{64} << 10);
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(AsHandle(folder), kind, listing.data(),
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
        return {};
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  // The end of the listing, or a listing that failed part of the way:
  // either way the name was not found.
  if (GetLastError() == ERROR_NO_MORE_FILES) return {};
  return WindowsFailure(FileCall::kStat);
}

FileStatus WindowsFileSystem::OpenEntry(const std::wstring& path,
                                        Handle& file) {
  const HANDLE opened =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return WindowsFailure(FileCall::kOpen);
  file = AsSeam(opened);
  return {};
}

FileStatus WindowsFileSystem::Reopen(Handle file, std::uint32_t access,
                                     Handle& again) {
  const HANDLE opened = ReOpenFile(AsHandle(file), access, kShareAll, 0);
  if (opened == INVALID_HANDLE_VALUE) return WindowsFailure(FileCall::kOpen);
  again = AsSeam(opened);
  return {};
}

FileStatus WindowsFileSystem::ReadSecurity(Handle file,
                                           std::string& descriptor) {
  descriptor.clear();
  // A handle of its own that may read the access list (one opened to
  // write may not), closed at once: Windows replaces no file held open.
  const HANDLE reader = ReOpenFile(AsHandle(file), READ_CONTROL, kShareAll, 0);
  if (reader == INVALID_HANDLE_VALUE) {
    return WindowsFailure(FileCall::kReadAccessList);
  }
  PSECURITY_DESCRIPTOR got = nullptr;
  const DWORD error =
      GetSecurityInfo(reader, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, nullptr, nullptr, &got);
  CloseHandle(reader);
  if (error != ERROR_SUCCESS) {
    return {FileCall::kReadAccessList,
            std::error_code(static_cast<int>(error), std::system_category())};
  }
  // Self-relative, as GetSecurityInfo gives it: its bytes are the whole.
  descriptor.assign(static_cast<const char*>(got),
                    GetSecurityDescriptorLength(got));
  LocalFree(got);
  return {};
}

FileStatus WindowsFileSystem::GiveSecurity(Handle file,
                                           const std::string& descriptor) {
  // A copy that is aligned as the descriptor's fields need.
  std::vector<std::uint64_t> aligned(descriptor.size() / 8 + 1);
  std::memcpy(aligned.data(), descriptor.data(), descriptor.size());
  auto* const whole = static_cast<PSECURITY_DESCRIPTOR>(aligned.data());
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorDacl(whole, &present, &list, &defaulted) == 0 ||
      GetSecurityDescriptorControl(whole, &control, &revision) == 0) {
    return WindowsFailure(FileCall::kAccessList);
  }
  const DWORD error = SetSecurityInfo(
      AsHandle(file), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                       ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION),
      nullptr, nullptr, present != 0 ? list : nullptr, nullptr);
  if (error != ERROR_SUCCESS) {
    return {FileCall::kAccessList,
            std::error_code(static_cast<int>(error), std::system_category())};
  }
  return {};
}

FileStatus WindowsFileSystem::SetAttributes(Handle file,
                                            std::uint32_t attributes) {
  FILE_BASIC_INFO basic{};  // times left as they are
  basic.FileAttributes = attributes;
  if (SetFileInformationByHandle(AsHandle(file), FileBasicInfo, &basic,
                                 sizeof(basic)) == 0) {
    return WindowsFailure(FileCall::kChmod);
  }
  return {};
}

FileStatus WindowsFileSystem::RenameInto(Handle file, Handle folder,
                                         const std::wstring& name) {
  if (RenameInFolder(AsHandle(file), AsHandle(folder), name.c_str()) == 0) {
    return WindowsFailure(FileCall::kRename);
  }
  return {};
}

FileStatus WindowsFileSystem::RemoveOnClose(Handle file) {
  FILE_DISPOSITION_INFO remove{};
  remove.DeleteFile = TRUE;
  if (SetFileInformationByHandle(AsHandle(file), FileDispositionInfo, &remove,
                                 sizeof(remove)) == 0) {
    return WindowsFailure(FileCall::kRemove);
  }
  return {};
}

}  // namespace

FileSystem& FileSystem::Default() {
  static WindowsFileSystem files;
  return files;
}

}  // namespace decrypt
