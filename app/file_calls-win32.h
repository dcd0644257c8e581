// The Windows calls through which OutputFile (output_file-win32.cc) makes,
// writes, cuts and replaces the result, in one table, so that a test build of
// the program can make them fail as a full or failing disk would (or change
// its working folder just before one, to show that no later step looks the
// result's path up again): the program links file_calls-win32.cc, which
// holds the C runtime's and the system's own functions; the test build
// decrypt_with_faults links testing/file_call_faults-win32.cc in its place.
// Nothing else differs.

#ifndef DECRYPT_APP_FILE_CALLS_WIN32_H_
#define DECRYPT_APP_FILE_CALLS_WIN32_H_

#include <windows.h>

#include <cerrno>

namespace decrypt {

// One function per call, each as the C runtime or Windows declares it.
struct FileCalls {
  // CreateFileW: makes the new file (CREATE_NEW).
  HANDLE(WINAPI* create_file)
  (LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
   DWORD disposition, DWORD attributes, HANDLE model);
  int (*write)(int fd, const void* data, unsigned n);  // _write
  errno_t (*change_size)(int fd, __int64 size);        // _chsize_s
  // RenameInFolder (rename_in_folder.h): puts the new file in the place of
  // the older result, in the folder held open.
  BOOL(WINAPI* rename)(HANDLE file, HANDLE folder, LPCWSTR name);
};

// The calls this program makes.
const FileCalls& TheFileCalls();

}  // namespace decrypt

#endif  // DECRYPT_APP_FILE_CALLS_WIN32_H_
