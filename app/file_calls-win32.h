// The Windows calls through which OutputFile (output_file-win32.cc) writes,
// cuts and moves the result, in one table, so that a test build of the
// program can make them fail as a full or failing disk would: the program
// links file_calls-win32.cc, which holds the C runtime's and the system's
// own functions; the test build decrypt_with_faults links
// testing/file_call_faults-win32.cc in its place. Nothing else differs.

#ifndef DECRYPT_APP_FILE_CALLS_WIN32_H_
#define DECRYPT_APP_FILE_CALLS_WIN32_H_

#include <windows.h>

#include <cerrno>

namespace decrypt {

// One function per call, each as the C runtime or Windows declares it.
struct FileCalls {
  // _open with _O_EXCL: makes the new file.
  int (*create)(const char* path, int flags, int mode);
  int (*write)(int fd, const void* data, unsigned n);       // _write
  errno_t (*change_size)(int fd, __int64 size);             // _chsize_s
  BOOL(WINAPI* move)(LPCSTR from, LPCSTR to, DWORD flags);  // MoveFileExA
};

// The calls this program makes.
const FileCalls& TheFileCalls();

}  // namespace decrypt

#endif  // DECRYPT_APP_FILE_CALLS_WIN32_H_
