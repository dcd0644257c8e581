// The program's own file calls: the C runtime's and Windows'. See
// file_calls-win32.h.

#include "app/file_calls-win32.h"

#include <io.h>

namespace decrypt {
namespace {

int Create(const char* path, int flags, int mode) {
  return _open(path, flags, mode);
}

}  // namespace

const FileCalls& TheFileCalls() {
  static const FileCalls calls = {Create, _write, _chsize_s, MoveFileExA};
  return calls;
}

}  // namespace decrypt
