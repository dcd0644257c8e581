// FileSystem on Windows: the input read as the C runtime reads text, and
// the result replaced through the folder held open and the files' own
// handles. See file_system.h; the reasons behind each step are in
// docs/development.md ("Replacing the result on Windows").
//
// The result is looked up by its name once (Windows follows a link or a
// junction there by its own rules), opened to be written, so that a file
// this runner may not write is refused at once, and closed again: Windows
// renames over no file that is held open, and other runs replace it too.
// From then on the run works through what that open reached: the file's id,
// and the folder on the path Windows gives for it, held open, which must
// list that id under the result's name (else the path changed in between,
// and the result is looked at again). Where no file is there, nothing is
// made: the folder that would hold it is held, and the result gets its
// file at the commit.
//
// The new file is made under a hidden name in the held folder (its
// runner's alone where it replaces an older result, until Keep) and marked
// to be deleted when its last handle closes, so that a run that fails, is
// interrupted (Ctrl+C, SIGTERM) or is killed leaves nothing of it. The mark
// is cleared just before the rename that puts the new file in place,
// relative to the held folder's handle (rename_in_folder.h), and set again
// where the rename fails. What the result's name holds is looked at just
// before that, in the held folder's listing: nothing, and the new file takes
// the free name without replacing anything (a name taken meanwhile is
// looked at again); the file Keep took the attributes and access list
// from, and the new file replaces it; another regular file, and it is
// taken as the open takes one (it must be one this runner may write, and
// like the older result, with the same owner and access list, where there
// was one), its attributes and access list given to the new file, and
// replaced; anything else is left, and the commit says what it is. Where the
// folder takes no new file (the new file refused as access denied), the
// older result is written in place under an exclusive lock (LockFileEx),
// held until the read-back ends, so that such runs take turns.
//
// Each Windows error code becomes the status once, where its call fails:
// the calls that stand in for the C runtime's (the opens, reads, writes,
// seeks, truncation and close, and the new file's making) give the errno
// that the C runtime sets for that code (CrtErrno), so that their messages
// are the C runtime's ("No space left on device"); the calls that are
// Windows' own (attributes, access lists, the rename, the lock, listing a
// folder) give Windows' code, and its words.

#include <aclapi.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/call_faults.h"
#include "app/file_system.h"
#include "app/new_file_name.h"
#include "app/rename_in_folder.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// --- Handles ----------------------------------------------------------------

// A handle, owned: closed when it goes.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { Reset(); }
  OwnedHandle(OwnedHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

  // Closes it, whatever the close says.
  void Reset() {
    if (ok()) CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
  }

  // Closes it: FALSE with GetLastError set where the close failed (the
  // handle is gone either way).
  BOOL Close() {
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return handle == INVALID_HANDLE_VALUE ? TRUE : CloseHandle(handle);
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// --- The calls a test may fail ----------------------------------------------

// The calls inside the steps, as a test may make them fail (call_faults.h);
// nothing is asked in the program.
class Calls {
 public:
  explicit Calls(CallFaults* faults) : faults_(faults) {}

  // Whether the test fails the call `call` on the entry `name` of the
  // result's folder: GetLastError then gives its code.
  bool Refused(const char* call, const std::string& name = "") const {
    if (faults_ == nullptr) return false;
    const int error = faults_->Before(call, name);
    if (error == 0) return false;
    SetLastError(static_cast<DWORD>(error));
    return true;
  }

 private:
  CallFaults* faults_;  // not owned; none in the program
};

// --- Errors -----------------------------------------------------------------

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

// The failure of action by a call that stands in for the C runtime's: the
// errno it would set for GetLastError.
FileStatus CrtFailure(Action action) {
  return FileStatus::Errno(action, CrtErrno(GetLastError()));
}

// The failure of action by a call of Windows' own with the code `error`.
FileStatus WindowsError(Action action, DWORD error) {
  return {action,
          std::error_code(static_cast<int>(error), std::system_category())};
}

// The failure of action by a call of Windows' own: GetLastError.
FileStatus WindowsFailure(Action action) {
  return WindowsError(action, GetLastError());
}

// --- Small helpers ----------------------------------------------------------

// Shared with every other opener: others may read, write, rename and
// delete the files this run holds open.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What the run holds a folder open for: to list it and to rename into it.
constexpr DWORD kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// The character that ends a text file for the C runtime: Ctrl+Z.
constexpr char kCtrlZ = '\x1A';

// The most one ReadFile or WriteFile is asked to move.
constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;

// How often the result's name is looked at again while it keeps changing
// between two looks (another run's result put in place meanwhile, say).
constexpr int kLooks = 100;

// How often a rename refused because the result is held open is tried,
// and how many milliseconds apart.
constexpr int kRenameAttempts = 10;
constexpr DWORD kRenamePause = 20;

// The attributes that a replaced result keeps, as ReplaceFileW keeps them.
constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                        FILE_ATTRIBUTE_ARCHIVE |
                        FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The owner and the access list of a file.
constexpr SECURITY_INFORMATION kOwnerAndList =
    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// The path of name, as Windows' wide calls take it.
std::wstring Wide(const std::string& name) { return fs::path(name).wstring(); }

// How many of n bytes one ReadFile or WriteFile is asked to move.
DWORD AtOnce(std::size_t n) {
  return static_cast<DWORD>(std::min(n, kMostAtOnce));
}

// The path Windows gives for the file or folder open as handle, in path:
// FALSE with GetLastError set where that fails.
BOOL FinalPath(HANDLE handle, std::wstring& path) {
  const DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, 0);
  if (size == 0) return FALSE;
  std::wstring got(size, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(handle, got.data(), size, 0);
  if (n == 0) return FALSE;
  if (n >= size) {  // it grew in between: renamed meanwhile
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  got.resize(n);
  path = std::move(got);
  return TRUE;
}

// The file's id on its volume.
std::uint64_t FileId(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// Marks the file open as file (with DELETE access) to be deleted once its
// last handle closes, or clears that mark: FALSE with GetLastError set
// where that fails.
BOOL MarkForDeletion(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof(disposition));
}

// Whether error, of LockFileEx, says the file system has no locks to take.
bool NoLocks(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Whether error, of a rename, says the file named is held open by another
// (as another run holds the result while it opens it or reads it back).
bool HeldElsewhere(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// --- Access lists -----------------------------------------------------------

// A file's owner and access list, as a self-relative security descriptor.
class Security {
 public:
  // Reads those of the file open as file (with READ_CONTROL): a Windows
  // error code, or ERROR_SUCCESS.
  DWORD Read(HANDLE file) {
    PSECURITY_DESCRIPTOR got = nullptr;
    const DWORD error =
        GetSecurityInfo(file, SE_FILE_OBJECT, kOwnerAndList, nullptr, nullptr,
                        nullptr, nullptr, &got);
    if (error != ERROR_SUCCESS) return error;
    const DWORD size = GetSecurityDescriptorLength(got);
    bytes_.assign(size / sizeof(std::uint64_t) + 1, 0);  // aligned
    std::memcpy(bytes_.data(), got, size);
    LocalFree(got);
    return ERROR_SUCCESS;
  }

  // Whether one was read.
  bool known() const { return !bytes_.empty(); }

  // Whether other has the same owner and the same access list, protected
  // from inheritance alike. REQUIRES: both known().
  bool SameAs(const Security& other) const {
    PSID owner = nullptr;
    PSID other_owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(get(), &owner, &defaulted) == 0 ||
        GetSecurityDescriptorOwner(other.get(), &other_owner, &defaulted) ==
            0 ||
        owner == nullptr || other_owner == nullptr ||
        EqualSid(owner, other_owner) == 0) {
      return false;
    }
    BOOL present = FALSE;
    BOOL other_present = FALSE;
    PACL list = nullptr;
    PACL other_list = nullptr;
    if (GetSecurityDescriptorDacl(get(), &present, &list, &defaulted) == 0 ||
        GetSecurityDescriptorDacl(other.get(), &other_present, &other_list,
                                  &defaulted) == 0 ||
        Protected() != other.Protected()) {
      return false;
    }
    if (present == 0 || list == nullptr) {
      return other_present == 0 || other_list == nullptr;
    }
    return other_present != 0 && other_list != nullptr &&
           list->AclSize == other_list->AclSize &&
           std::memcmp(list, other_list, list->AclSize) == 0;
  }

  // Gives the access list to the file open as file (with WRITE_DAC),
  // protected from inheritance or not as it was: a Windows error code, or
  // ERROR_SUCCESS. REQUIRES: known().
  DWORD GiveListTo(HANDLE file) const {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    if (GetSecurityDescriptorDacl(get(), &present, &list, &defaulted) == 0) {
      return GetLastError();
    }
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (Protected() ? PROTECTED_DACL_SECURITY_INFORMATION
                     : UNPROTECTED_DACL_SECURITY_INFORMATION);
    return SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr,
                           present != 0 ? list : nullptr, nullptr);
  }

 private:
  PSECURITY_DESCRIPTOR get() const {
    return const_cast<std::uint64_t*>(bytes_.data());
  }

  // Whether the access list is protected from inheritance.
  bool Protected() const {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return GetSecurityDescriptorControl(get(), &control, &revision) != 0 &&
           (control & SE_DACL_PROTECTED) != 0;
  }

  std::vector<std::uint64_t> bytes_;  // the descriptor; empty: none read
};

// The access list of a new file that replaces an older result, until Keep
// gives it the older one's: its runner's alone, inheriting nothing, so that
// no one reads the new text whom the older result does not let read it.
class RunnersAlone {
 public:
  // Makes it for this process's user: a Windows error code, or
  // ERROR_SUCCESS.
  DWORD Make() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
      return GetLastError();
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.assign(size / sizeof(std::uint64_t) + 1, 0);  // aligned
    const BOOL got =
        GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    const DWORD error = GetLastError();
    CloseHandle(token);
    if (got == 0) return error;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD list_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                            GetLengthSid(sid) - sizeof(DWORD);
    list_.assign(list_size / sizeof(std::uint64_t) + 1, 0);  // aligned
    auto* const list = reinterpret_cast<PACL>(list_.data());
    if (InitializeAcl(list, list_size, ACL_REVISION) == 0 ||
        AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, sid) == 0 ||
        InitializeSecurityDescriptor(&descriptor_,
                                     SECURITY_DESCRIPTOR_REVISION) == 0 ||
        SetSecurityDescriptorDacl(&descriptor_, TRUE, list, FALSE) == 0 ||
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED,
                                     SE_DACL_PROTECTED) == 0) {
      return GetLastError();
    }
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return ERROR_SUCCESS;
  }

  // What CreateFileW takes. REQUIRES: Make succeeded; this outlives the
  // call.
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  std::vector<std::uint64_t> user_;  // TOKEN_USER, with the user's SID
  std::vector<std::uint64_t> list_;  // the access list
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// --- The input --------------------------------------------------------------

class WindowsInput final : public InputFile {
 public:
  explicit WindowsInput(OwnedHandle file) : file_(std::move(file)) {}

  FileStatus Read(char* data, std::size_t n, std::size_t& got) override {
    got = 0;
    if (ended_) return {};
    DWORD done = 0;
    if (ReadFile(file_.get(), data, AtOnce(n), &done, nullptr) == 0) {
      return CrtFailure(Action::kReadInput);
    }
    // As the C runtime reads a text file: a Ctrl+Z ends it, for every read
    // after too.
    const void* end = std::memchr(data, kCtrlZ, done);
    if (end != nullptr) {
      done = static_cast<DWORD>(static_cast<const char*>(end) - data);
      ended_ = true;
    }
    got = done;
    return {};
  }

 private:
  OwnedHandle file_;    // decrypt.txt
  bool ended_ = false;  // whether a Ctrl+Z was read
};

// --- The result -------------------------------------------------------------

class WindowsResult final : public ResultFile {
 public:
  WindowsResult(Calls calls, std::string name)
      : calls_(calls), name_(std::move(name)) {}
  ~WindowsResult() override;
  WindowsResult(const WindowsResult&) = delete;
  WindowsResult& operator=(const WindowsResult&) = delete;

  // Looks at the result until its path holds still; see
  // FileSystem::OpenResult.
  FileStatus Open();

  FileStatus Begin() override;
  FileStatus Write(const char* data, std::size_t n, std::size_t& done) override;
  FileStatus Keep() override;
  FileStatus Commit() override;
  FileStatus ReadBack(char* data, std::size_t n, std::size_t& got) override;

 private:
  // What a name in the held folder holds, as its listing shows it (a link
  // is not followed).
  struct Entry {
    enum class Kind { kNone, kFile, kFolder, kLink, kSpecial };
    Kind kind = Kind::kNone;
    std::uint64_t id = 0;  // the file's id, for kFile
  };

  // One look at the result by its name: sets again where its path changed
  // in between, to look again.
  FileStatus OpenOnce(bool& again);
  // The end of OpenOnce where the name led to a file, opened as placed.
  FileStatus OpenExisting(const OwnedHandle& placed, bool& again);
  // The end of OpenOnce where the name led nowhere.
  FileStatus OpenMissing(bool& again);
  // What the result's name holds in the folder open as folder, in entry;
  // fails with action (and Windows' code) where the listing fails.
  static FileStatus LookIn(HANDLE folder, const std::wstring& base,
                           Action action, Entry& entry);
  // Opens the file entry, which the result's name held when looked at, by
  // a path into the held folder without following a link there, for
  // access: sets changed (and fails) where the name holds another by now.
  FileStatus OpenEntry(const Entry& entry, DWORD access, OwnedHandle& file,
                       bool& changed);

  // The ends of Begin.
  FileStatus BeginNewFile();
  FileStatus BeginInPlace();

  // Gives the new file the attributes and access list of the file entry
  // under the result's name, as they are now: the older result, or another
  // file that took its place, which must be one this runner may write and
  // like the older result where there was one. Sets changed where the name
  // holds another file by now, to look again.
  FileStatus TakeAttributes(const Entry& entry, bool& changed);

  // One look at the result's name and, where it allows, the new file put
  // in place. Sets again where the name changed meanwhile or the result is
  // held elsewhere (refused counts those), to look again.
  FileStatus PutInPlace(bool& again, int& refused);
  // Renames the new file to the result's name in the held folder, replacing
  // the file there or only where there is none; marked for deletion again
  // where that fails: ERROR_SUCCESS, or Windows' code of the failure.
  DWORD Rename(bool replace);
  // Cuts the result written in place to size, and checks that its name
  // still leads to it.
  FileStatus CommitInPlace();

  Calls calls_;                 // the calls, as a test may fail them
  std::string name_;            // the result, as the run names it
  std::string target_;          // the path opened: the result, or its target
  OwnedHandle folder_;          // the folder that holds it, reached once
  std::wstring base_;           // its name there
  bool older_ = false;          // whether an older result was opened
  std::uint64_t older_id_ = 0;  // which file it is
  Security older_security_;     // its owner and access list at the open
  bool in_place_ = false;       // whether the result is written in place
  OwnedHandle text_;            // what Write writes: the new file until the
                                // commit, or the result in place (locked)
  bool readable_ = false;       // in place: whether text_ may be read
  std::wstring new_path_;       // the new file's path, once made
  std::string new_name_;        // its name in the folder
  OwnedHandle made_;            // the new file as made: marked, given its
                                // attributes and access list, renamed
  bool marked_ = false;         // whether it is marked for deletion
  OwnedHandle reader_;          // the new file, to read back
  FileStatus reader_opened_;    // why reader_ could not be opened, if so
  bool placed_ = false;         // whether the new file is in place
  bool kept_ = false;           // whether Keep's attributes were given
  std::uint64_t kept_id_ = 0;   // the file they were taken from
  Security kept_security_;      // its owner and access list then
  std::uint64_t written_ = 0;   // bytes written by this run
  std::uint64_t read_ = 0;      // bytes read back so far
};

WindowsResult::~WindowsResult() {
  if (new_path_.empty() || placed_) return;
  // A new file not put in place goes once its last handle is closed; one
  // whose mark could not be set is removed by its name.
  if (!marked_) {
    marked_ = MarkForDeletion(made_.get(), true) != 0;
  }
  text_.Reset();
  made_.Reset();
  reader_.Reset();
  if (!marked_) DeleteFileW(new_path_.c_str());
}

FileStatus WindowsResult::Open() {
  // A symbolic link is followed to where it leads, a missing target
  // included, so that a first result is made there.
  target_ = name_;
  std::error_code error;
  const fs::file_status link = fs::symlink_status(name_, error);
  if (fs::is_symlink(link)) {
    std::string leads_to = fs::weakly_canonical(name_, error).string();
    if (error) return {Action::kOpen, error};
    target_ = std::move(leads_to);
  }
  for (int look = 0; look < kLooks; ++look) {
    bool again = false;
    const FileStatus opened = OpenOnce(again);
    if (!again) return opened;
  }
  // The path kept changing under the run: another file each time.
  return FileStatus::Because(Action::kReplace, ResultError::kPathChanged);
}

FileStatus WindowsResult::OpenOnce(bool& again) {
  folder_.Reset();
  // What is no regular file is refused before anything of it is opened.
  std::error_code error;
  const fs::file_status status = fs::status(target_, error);
  if (!error && fs::exists(status) && !fs::is_regular_file(status)) {
    return FileStatus::Because(Action::kOpen, ResultError::kNotRegular);
  }
  // Opened to be written, as the C runtime opens it, so that a file this
  // runner may not write (read-only, or its access list) is refused now.
  const OwnedHandle placed(CreateFileW(Wide(target_).c_str(), GENERIC_WRITE,
                                       kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (placed.ok()) return OpenExisting(placed, again);
  if (GetLastError() != ERROR_FILE_NOT_FOUND) return CrtFailure(Action::kOpen);
  return OpenMissing(again);
}

FileStatus WindowsResult::OpenExisting(const OwnedHandle& placed, bool& again) {
  // A pipe or a device is no regular file, and has no file id to read.
  if (GetFileType(placed.get()) != FILE_TYPE_DISK) {
    return FileStatus::Because(Action::kOpen, ResultError::kNotRegular);
  }
  BY_HANDLE_FILE_INFORMATION file{};
  if (GetFileInformationByHandle(placed.get(), &file) == 0) {
    return WindowsFailure(Action::kOpen);
  }
  if ((file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FileStatus::Because(Action::kOpen, ResultError::kNotRegular);
  }
  std::wstring path;
  if (FinalPath(placed.get(), path) == 0) return WindowsFailure(Action::kOpen);
  const std::size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) {
    return WindowsError(Action::kOpen, ERROR_BAD_PATHNAME);
  }
  // The folder on that path must list the file opened under its name: else
  // the path changed in between (as another run's result put in place
  // changes it), and it is looked at again. A failure of a call itself is
  // reported as it is.
  OwnedHandle folder(CreateFileW(
      path.substr(0, slash).c_str(), kFolderAccess, kShareAll, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr));
  if (!folder.ok()) {
    const DWORD error = GetLastError();
    again = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return WindowsError(Action::kOpen, error);
  }
  BY_HANDLE_FILE_INFORMATION held{};
  if (GetFileInformationByHandle(folder.get(), &held) == 0) {
    return WindowsFailure(Action::kOpen);
  }
  base_ = path.substr(slash + 1);
  Entry entry;
  if (FileStatus looked = LookIn(folder.get(), base_, Action::kOpen, entry);
      !looked.ok()) {
    return looked;
  }
  if (held.dwVolumeSerialNumber != file.dwVolumeSerialNumber ||
      entry.kind != Entry::Kind::kFile || entry.id != FileId(file)) {
    again = true;
    return {};
  }
  // The owner and access list it has now, to tell whether a file put in its
  // place later is like it. Where they cannot be read, none is.
  const OwnedHandle reader(
      ReOpenFile(placed.get(), READ_CONTROL, kShareAll, 0));
  if (reader.ok()) older_security_.Read(reader.get());
  folder_ = std::move(folder);
  older_ = true;
  older_id_ = entry.id;
  return {};
}

FileStatus WindowsResult::OpenMissing(bool& again) {
  // Made at the commit, in the folder the path leads to.
  const fs::path target = target_;
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  OwnedHandle folder(CreateFileW(parent.wstring().c_str(), kFolderAccess,
                                 kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.ok()) return CrtFailure(Action::kOpen);
  base_ = target.filename().wstring();
  Entry entry;
  if (FileStatus looked = LookIn(folder.get(), base_, Action::kOpen, entry);
      !looked.ok()) {
    return looked;
  }
  if (entry.kind != Entry::Kind::kNone) {
    again = true;  // there by now
    return {};
  }
  folder_ = std::move(folder);
  older_ = false;
  return {};
}

FileStatus WindowsResult::LookIn(HANDLE folder, const std::wstring& base,
                                 Action action, Entry& entry) {
  entry = Entry{};
  // Through a handle of its own, opened again from the one held: wine 8
  // lists a folder's handle as it was at its first listing, names added
  // since left out, however the listing is restarted.
  const OwnedHandle fresh(
      ReOpenFile(folder, kFolderAccess, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
  if (!fresh.ok()) return WindowsFailure(action);
  std::vector<std::uint64_t> listing((std::size_t{64} << 10) /
                                     sizeof(std::uint64_t));  // aligned
  const auto bytes = static_cast<DWORD>(listing.size() * sizeof(listing[0]));
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(fresh.get(), kind, listing.data(),
                                      bytes) != 0) {
    kind = FileIdBothDirectoryInfo;
    const auto* at = reinterpret_cast<const unsigned char*>(listing.data());
    for (;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const int length = static_cast<int>(e->FileNameLength / sizeof(wchar_t));
      if (CompareStringOrdinal(e->FileName, length, base.c_str(),
                               static_cast<int>(base.size()),
                               TRUE) == CSTR_EQUAL) {
        const DWORD attributes = e->FileAttributes;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          entry.kind = Entry::Kind::kLink;
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          entry.kind = Entry::Kind::kFolder;
        } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
          entry.kind = Entry::Kind::kSpecial;
        } else {
          entry.kind = Entry::Kind::kFile;
          entry.id = static_cast<std::uint64_t>(e->FileId.QuadPart);
        }
        return {};
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  if (GetLastError() == ERROR_NO_MORE_FILES) return {};  // not there
  return WindowsFailure(action);
}

FileStatus WindowsResult::OpenEntry(const Entry& entry, DWORD access,
                                    OwnedHandle& file, bool& changed) {
  changed = false;
  std::wstring path;
  if (FinalPath(folder_.get(), path) == 0) return CrtFailure(Action::kOpen);
  path += L'\\';
  path += base_;
  OwnedHandle opened(CreateFileW(path.c_str(), access, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
  if (!opened.ok()) {
    changed = GetLastError() == ERROR_FILE_NOT_FOUND;
    if (!changed) return CrtFailure(Action::kOpen);
    return FileStatus::Because(Action::kReplace, ResultError::kPathChanged);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(opened.get(), &info) == 0) {
    return WindowsFailure(Action::kOpen);
  }
  changed = (info.dwFileAttributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            FileId(info) != entry.id;
  if (changed) {
    return FileStatus::Because(Action::kReplace, ResultError::kPathChanged);
  }
  file = std::move(opened);
  return {};
}

FileStatus WindowsResult::Begin() {
  std::wstring folder;
  if (FinalPath(folder_.get(), folder) == 0) return CrtFailure(Action::kWrite);
  // Readable, writable, and open to be renamed, removed and given its
  // attributes and access list.
  constexpr DWORD kAccess =
      GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC | FILE_WRITE_ATTRIBUTES;
  // A first result gets what its folder gives a new file; one that
  // replaces an older result is its runner's alone until Keep.
  RunnersAlone alone;
  if (older_) {
    if (const DWORD error = alone.Make(); error != ERROR_SUCCESS) {
      return WindowsError(Action::kWrite, error);
    }
  }
  const std::string base = fs::path(target_).filename().string();
  const FileStatus made =
      WithNewName(base, new_name_, [&](const std::string& name) {
        if (calls_.Refused("create", name)) return CrtFailure(Action::kWrite);
        std::wstring path = folder + L'\\' + Wide(name);
        OwnedHandle file(CreateFileW(path.c_str(), kAccess, kShareAll,
                                     older_ ? alone.get() : nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.ok()) return CrtFailure(Action::kWrite);
        made_ = std::move(file);
        new_path_ = std::move(path);
        return FileStatus();
      });
  if (!made.ok()) {
    // The folder takes no new file: the older result itself is written,
    // where there is one.
    if (!made.Is(std::errc::permission_denied)) return made;
    if (!older_) return {Action::kOpen, made.error()};
    return BeginInPlace();
  }
  return BeginNewFile();
}

FileStatus WindowsResult::BeginNewFile() {
  // The new file's other handles, opened before it is marked (no one opens
  // a file marked for deletion) and before it takes the older one's access
  // list, which may not let this run open it again: one that only writes,
  // closed before the commit, and one that only reads, to read the result
  // back (one that may delete would make the C runtime's opens of the
  // result in other runs fail, as they do not share deleting).
  text_ = OwnedHandle(ReOpenFile(made_.get(), GENERIC_WRITE, kShareAll, 0));
  if (!text_.ok()) return CrtFailure(Action::kWrite);
  reader_ = OwnedHandle(ReOpenFile(made_.get(), GENERIC_READ, kShareAll, 0));
  if (!reader_.ok()) reader_opened_ = CrtFailure(Action::kReadBack);
  // Marked at once, so that however the run ends before the commit, even
  // killed, the new file goes with its last handle.
  marked_ = MarkForDeletion(made_.get(), true) != 0;
  if (!marked_) return WindowsFailure(Action::kWrite);
  return {};
}

FileStatus WindowsResult::BeginInPlace() {
  Entry entry;
  if (FileStatus looked = LookIn(folder_.get(), base_, Action::kOpen, entry);
      !looked.ok()) {
    return looked;
  }
  if (entry.kind != Entry::Kind::kFile || entry.id != older_id_) {
    return FileStatus::Because(Action::kReplace, ResultError::kPathChanged);
  }
  // For reading too where allowed, to read the result back.
  bool changed = false;
  FileStatus opened =
      OpenEntry(entry, GENERIC_READ | GENERIC_WRITE, text_, changed);
  readable_ = opened.ok();
  if (!changed && opened.Is(std::errc::permission_denied)) {
    opened = OpenEntry(entry, GENERIC_WRITE, text_, changed);
  }
  if (!opened.ok()) return opened;
  // Runs writing one result in place take turns: the lock is held until the
  // result is read back and closed. Where the file system has no locks,
  // the run goes on without: two runs writing one result in place at once
  // there can mix their bytes.
  OVERLAPPED whole{};
  if (calls_.Refused("lock") ||
      LockFileEx(text_.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
                 &whole) == 0) {
    const DWORD error = GetLastError();
    if (!NoLocks(error)) return WindowsError(Action::kWrite, error);
  }
  in_place_ = true;
  return {};
}

FileStatus WindowsResult::Write(const char* data, std::size_t n,
                                std::size_t& done) {
  done = 0;
  DWORD wrote = 0;
  if (WriteFile(text_.get(), data, AtOnce(n), &wrote, nullptr) == 0) {
    return CrtFailure(Action::kWrite);
  }
  // Nothing written without a failure: the C runtime calls that a full disk.
  if (wrote == 0) return FileStatus::Errno(Action::kWrite, ENOSPC);
  done = wrote;
  written_ += done;
  return {};
}

FileStatus WindowsResult::Keep() {
  // As they are now, from the older result where its name still holds it;
  // else the commit takes them from what the name holds then.
  if (in_place_ || !older_) return {};
  Entry entry;
  if (FileStatus looked =
          LookIn(folder_.get(), base_, Action::kKeepAttributes, entry);
      !looked.ok()) {
    return looked;
  }
  if (entry.kind != Entry::Kind::kFile || entry.id != older_id_) return {};
  bool changed = false;
  const FileStatus taken = TakeAttributes(entry, changed);
  return changed ? FileStatus() : taken;
}

FileStatus WindowsResult::TakeAttributes(const Entry& entry, bool& changed) {
  // Another file than the older result must be one this runner may write,
  // as the open asks of the result.
  const bool older = older_ && entry.id == older_id_;
  OwnedHandle file;
  FileStatus opened = OpenEntry(
      entry, READ_CONTROL | FILE_READ_ATTRIBUTES | (older ? 0 : GENERIC_WRITE),
      file, changed);
  if (changed) return {};
  if (!opened.ok()) {
    // The older result's access list may be unreadable to this runner;
    // another file it may not write is not taken.
    if (older || !opened.Is(std::errc::permission_denied)) {
      return {Action::kKeepAccessList, opened.error()};
    }
    return FileStatus::Because(Action::kReplace, ResultError::kPathChanged);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file.get(), &info) == 0) {
    return WindowsFailure(Action::kKeepAttributes);
  }
  Security security;
  if (const DWORD error = security.Read(file.get()); error != ERROR_SUCCESS) {
    return WindowsError(Action::kKeepAccessList, error);
  }
  // Where an older result was opened, another file takes its place only
  // like it, with the same owner and access list, as another run's result
  // put in place is: replacing it then gives no one more and takes nothing
  // from anyone.
  if (!older && older_) {
    const Security& like = kept_ ? kept_security_ : older_security_;
    if (!like.known() || !security.SameAs(like)) {
      return FileStatus::Because(Action::kReplace, ResultError::kPathChanged);
    }
  }
  // The attributes that ReplaceFileW would keep, and none where it had none.
  FILE_BASIC_INFO basic{};  // times left as they are
  basic.FileAttributes = (info.dwFileAttributes & kKept) != 0
                             ? info.dwFileAttributes & kKept
                             : FILE_ATTRIBUTE_NORMAL;
  if (calls_.Refused("attributes") ||
      SetFileInformationByHandle(made_.get(), FileBasicInfo, &basic,
                                 sizeof(basic)) == 0) {
    return WindowsFailure(Action::kKeepAttributes);
  }
  const DWORD given = calls_.Refused("security")
                          ? GetLastError()
                          : security.GiveListTo(made_.get());
  if (given != ERROR_SUCCESS) {
    return WindowsError(Action::kKeepAccessList, given);
  }
  kept_ = true;
  kept_id_ = entry.id;
  kept_security_ = std::move(security);
  return {};
}

FileStatus WindowsResult::Commit() {
  if (in_place_) return CommitInPlace();
  // The handle written through is closed first, so that a failure that
  // only closing reports stops the replacing.
  if (calls_.Refused("close")) {
    text_.Reset();
    return CrtFailure(Action::kWrite);
  }
  if (text_.Close() == 0) return CrtFailure(Action::kWrite);
  int refused = 0;
  for (int look = 0; look < kLooks; ++look) {
    bool again = false;
    const FileStatus placed = PutInPlace(again, refused);
    if (!again) return placed;
  }
  return FileStatus::Because(Action::kReplace, ResultError::kPathChanged);
}

FileStatus WindowsResult::PutInPlace(bool& again, int& refused) {
  Entry entry;
  if (FileStatus looked = LookIn(folder_.get(), base_, Action::kReplace, entry);
      !looked.ok()) {
    return looked;
  }
  switch (entry.kind) {
    case Entry::Kind::kFolder:
      return FileStatus::Because(Action::kReplace,
                                 ResultError::kPathNamesFolder);
    case Entry::Kind::kLink:
      return FileStatus::Because(Action::kReplace, ResultError::kPathNamesLink);
    case Entry::Kind::kSpecial:
      return FileStatus::Because(Action::kReplace,
                                 ResultError::kPathNamesSpecial);
    case Entry::Kind::kNone:
    case Entry::Kind::kFile:
      break;
  }
  const bool replace = entry.kind == Entry::Kind::kFile;
  if (replace && !(kept_ && entry.id == kept_id_)) {
    // Put there since Keep, as by another run: taken as the result, as the
    // open takes what it finds, and its attributes kept.
    if (FileStatus taken = TakeAttributes(entry, again); again || !taken.ok()) {
      return taken;
    }
  }
  const DWORD error = Rename(replace);
  if (error == ERROR_SUCCESS) return {};
  const FileStatus renamed = WindowsError(Action::kReplace, error);
  // A name taken since the look is looked at again.
  if (!replace &&
      (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
    again = true;
    return renamed;
  }
  // Windows renames over no file that is held open, as another run holds
  // the result while it opens it or reads it back: a refused rename is
  // tried again a few times, a moment apart, before the run gives up.
  if (HeldElsewhere(error) && ++refused < kRenameAttempts) {
    Sleep(kRenamePause);
    again = true;
  }
  return renamed;
}

DWORD WindowsResult::Rename(bool replace) {
  if (calls_.Refused("rename", new_name_)) return GetLastError();
  // Unmarked just before, so that the file put in place stays.
  if (MarkForDeletion(made_.get(), false) == 0) return GetLastError();
  marked_ = false;
  if (RenameInFolder(made_.get(), folder_.get(), base_.c_str(),
                     replace ? TRUE : FALSE) == 0) {
    const DWORD error = GetLastError();
    marked_ = MarkForDeletion(made_.get(), true) != 0;
    return error;
  }
  placed_ = true;
  made_.Reset();
  return ERROR_SUCCESS;
}

FileStatus WindowsResult::CommitInPlace() {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(written_);
  if (calls_.Refused("truncate") ||
      SetFileInformationByHandle(text_.get(), FileEndOfFileInfo, &end,
                                 sizeof(end)) == 0) {
    return CrtFailure(Action::kTruncate);
  }
  // The name must still lead to the file written: else the result went
  // where no one finds it by that name.
  Entry entry;
  if (!LookIn(folder_.get(), base_, Action::kReplace, entry).ok() ||
      entry.kind != Entry::Kind::kFile || entry.id != older_id_) {
    return FileStatus::Because(Action::kReplace, ResultError::kNoLongerNamed);
  }
  return {};
}

FileStatus WindowsResult::ReadBack(char* data, std::size_t n,
                                   std::size_t& got) {
  got = 0;
  HANDLE file = reader_.get();
  if (in_place_) {
    // Through the handle that holds the lock, which alone may read it.
    if (!readable_) return FileStatus::Errno(Action::kReadBack, EACCES);
    file = text_.get();
  } else if (!reader_.ok()) {
    return reader_opened_;
  }
  // The result holds what this run wrote, and no more.
  if (read_ >= written_) return {};
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, written_ - read_));
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(read_);
  if (calls_.Refused("seek") ||
      SetFilePointerEx(file, at, nullptr, FILE_BEGIN) == 0) {
    return CrtFailure(Action::kReadBack);
  }
  DWORD done = 0;
  if (ReadFile(file, data, AtOnce(n), &done, nullptr) == 0) {
    return CrtFailure(Action::kReadBack);
  }
  got = done;
  read_ += got;
  return {};
}

// --- The files of a run -----------------------------------------------------

class WindowsFileSystem final : public FileSystem {
 public:
  explicit WindowsFileSystem(CallFaults* faults) : calls_(faults) {}

  FileStatus OpenInput(const std::string& name,
                       std::unique_ptr<InputFile>& file) override {
    // As the C runtime opens a file for reading (shared for reading and
    // writing), by its narrow name.
    OwnedHandle opened(CreateFileA(
        name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!opened.ok()) return CrtFailure(Action::kReadInput);
    file = std::make_unique<WindowsInput>(std::move(opened));
    return {};
  }

  FileStatus OpenResult(const std::string& name,
                        std::unique_ptr<ResultFile>& file) override {
    auto result = std::make_unique<WindowsResult>(calls_, name);
    const FileStatus opened = result->Open();
    if (opened.ok()) file = std::move(result);
    return opened;
  }

 private:
  Calls calls_;  // a test's faults, or none
};

}  // namespace

FileSystem& FileSystem::Default() {
  static auto* const files = new WindowsFileSystem(nullptr);
  return *files;
}

std::unique_ptr<FileSystem> SystemFileSystemWith(CallFaults& faults) {
  return std::make_unique<WindowsFileSystem>(&faults);
}

}  // namespace decrypt
