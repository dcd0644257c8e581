// The program's own file calls: the C runtime's and Windows'. See
// file_calls-win32.h.

#include "app/file_calls-win32.h"

#include <io.h>

namespace decrypt {

const FileCalls& TheFileCalls() {
  static const FileCalls calls = {CreateFileW, _write, _chsize_s, ReplaceFileW};
  return calls;
}

}  // namespace decrypt
