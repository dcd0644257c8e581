// Moving an open file to a name in a folder held open, by their handles
// alone (Windows): no path is looked up, so no folder or junction changed
// on the way to that folder meanwhile can send the file elsewhere. The
// Windows FileSystem's RenameInto (file_system-win32.cc), by which
// OutputFile puts the new result in place; the caller owns both handles.

#ifndef DECRYPT_APP_RENAME_IN_FOLDER_H_
#define DECRYPT_APP_RENAME_IN_FOLDER_H_

#include <windows.h>

#include <string>

namespace decrypt {

// Gives file the name `name` in folder, replacing the file of that name
// there, if any. Returns FALSE with GetLastError set when that fails.
// REQUIRES: file opened with DELETE access; folder a folder's handle; name
// a single name, without a folder part.
BOOL WINAPI RenameInFolder(HANDLE file, HANDLE folder, LPCWSTR name);

}  // namespace decrypt

#endif  // DECRYPT_APP_RENAME_IN_FOLDER_H_
