// The program's own file calls: the C runtime's and Windows'. See
// file_calls-win32.h.

#include "app/file_calls-win32.h"

#include <io.h>

#include "app/rename_in_folder.h"

namespace decrypt {

const FileCalls& TheFileCalls() {
  static const FileCalls calls = {CreateFileW, _write, _chsize_s,
                                  RenameInFolder};
  return calls;
}

}  // namespace decrypt
