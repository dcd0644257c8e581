// Moving an open file to a name in a folder held open, by their handles
// alone (Windows): no path is looked up, so no folder or junction changed
// on the way to that folder meanwhile can send the file elsewhere. The
// Windows result's commit (file_system-win32.cc) puts the new file in place
// by it; the caller owns both handles.

#ifndef DECRYPT_APP_RENAME_IN_FOLDER_H_
#define DECRYPT_APP_RENAME_IN_FOLDER_H_

#include <windows.h>

namespace decrypt {

// Gives file the name `name` in folder. Where that name is taken, replaces
// the file there if replace is TRUE, and else fails with
// ERROR_ALREADY_EXISTS, leaving both. Returns FALSE with GetLastError set
// when the rename fails. REQUIRES: file opened with DELETE access; folder a
// folder's handle; name a single name, without a folder part.
BOOL WINAPI RenameInFolder(HANDLE file, HANDLE folder, LPCWSTR name,
                           BOOL replace);

}  // namespace decrypt

#endif  // DECRYPT_APP_RENAME_IN_FOLDER_H_
