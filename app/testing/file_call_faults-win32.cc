// The file calls of decrypt_with_faults, the test build of the program on
// Windows: those of file_calls-win32.cc, but that one kind of them fails as
// the environment says, the way a failing or full disk makes it fail, so
// that the fault tests can pin what the program does then (on Linux a
// preloaded library does this: fault_injection.cc). The kinds:
//
//   create    making the new file (CreateFileW with CREATE_NEW)
//   write     _write
//   truncate  _chsize_s, cutting the result to size in place
//   rename    RenameInFolder, the new file put in the result's place
//   vanish    not a failure: the result is deleted just before the rename,
//             as another program may delete it (DECRYPT_FAULT_ERRNO, not
//             used otherwise, must not be 0)
//
// and the variables, as on Linux (a second fault by the same names with
// FAULT2):
//
//   DECRYPT_FAULT_CALL   the kind of call that fails
//   DECRYPT_FAULT_AFTER  how many of those calls succeed first (0 if unset)
//   DECRYPT_FAULT_ERRNO  the error they fail with: an errno, but for create
//                        and rename a Windows error code (GetLastError)
//
// From then on every such call fails and does nothing.
//
// A test can also have the working folder changed just before the first
// call of one kind, so that a path looked up again from then on leads
// elsewhere, as a folder on the path swapped by another user would make it:
//
//   DECRYPT_CHDIR_AT   the kind of call before which it changes
//   DECRYPT_CHDIR_TO   the folder it changes to

#include <io.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/file_calls-win32.h"
#include "app/rename_in_folder.h"

namespace decrypt {
namespace {

// One fault the environment asks for.
struct Fault {
  const char* call = nullptr;  // the kind of call, or null for none
  long after = 0;              // calls that still succeed
  int error = 0;               // what they fail with
  long seen = 0;               // calls of its kind so far
};

// The fault whose variables begin with prefix ("DECRYPT_FAULT_").
Fault FaultFrom(const std::string& prefix) {
  Fault f;
  f.call = std::getenv((prefix + "CALL").c_str());
  if (const char* after = std::getenv((prefix + "AFTER").c_str())) {
    f.after = std::strtol(after, nullptr, 10);
  }
  if (const char* error = std::getenv((prefix + "ERRNO").c_str())) {
    f.error = static_cast<int>(std::strtol(error, nullptr, 10));
  }
  return f;
}

// Changes the working folder as DECRYPT_CHDIR_AT and DECRYPT_CHDIR_TO
// ask, once, before the first call of their kind.
void ChangeFolderBefore(const char* call) {
  static bool changed = false;
  const char* at = std::getenv("DECRYPT_CHDIR_AT");
  const char* to = std::getenv("DECRYPT_CHDIR_TO");
  if (changed || at == nullptr || to == nullptr || std::strcmp(at, call) != 0) {
    return;
  }
  changed = true;
  SetCurrentDirectoryA(to);
}

// The error a call of this kind fails with now; 0 when it goes through.
int Due(const char* call) {
  ChangeFolderBefore(call);
  static Fault faults[] = {FaultFrom("DECRYPT_FAULT_"),
                           FaultFrom("DECRYPT_FAULT2_")};
  for (Fault& f : faults) {
    if (f.call != nullptr && std::strcmp(f.call, call) == 0 &&
        f.seen++ >= f.after) {
      return f.error;
    }
  }
  return 0;
}

HANDLE WINAPI CreateFile(LPCWSTR path, DWORD access, DWORD share,
                         LPSECURITY_ATTRIBUTES security, DWORD disposition,
                         DWORD attributes, HANDLE model) {
  if (disposition == CREATE_NEW) {
    if (const int error = Due("create")) {
      SetLastError(static_cast<DWORD>(error));
      return INVALID_HANDLE_VALUE;
    }
  }
  return CreateFileW(path, access, share, security, disposition, attributes,
                     model);
}

int Write(int fd, const void* data, unsigned n) {
  if (const int error = Due("write")) {
    errno = error;
    return -1;
  }
  return _write(fd, data, n);
}

errno_t ChangeSize(int fd, __int64 size) {
  if (const int error = Due("truncate")) {
    errno = error;
    return error;
  }
  return _chsize_s(fd, size);
}

BOOL WINAPI Rename(HANDLE file, HANDLE folder, LPCWSTR name) {
  // The tests run the program in the result's folder.
  if (Due("vanish") != 0) DeleteFileW(name);
  if (const int error = Due("rename")) {
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
  }
  return RenameInFolder(file, folder, name);
}

}  // namespace

const FileCalls& TheFileCalls() {
  static const FileCalls calls = {CreateFile, Write, ChangeSize, Rename};
  return calls;
}

}  // namespace decrypt
