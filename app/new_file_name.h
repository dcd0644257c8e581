// The names the run gives a new result while it writes it, and the tries
// for one that is free, the same on every system.

#ifndef DECRYPT_APP_NEW_FILE_NAME_H_
#define DECRYPT_APP_NEW_FILE_NAME_H_

#include <functional>
#include <string>

#include "app/file_system.h"

namespace decrypt {

// How many fresh names are tried for one new file before the run gives up.
inline constexpr int kNewNameAttempts = 100;

// A fresh hidden name beside the file at path, in its folder:
// ".<file name>.<up to nine random digits>". Each call gives another.
std::string NewFileName(const std::string& path);

// Calls make with one fresh name beside the file `base` after another
// (NewFileName(base)) until it does not fail for the name being taken
// (file_exists), at most kNewNameAttempts times: make creates or links a
// file of that name, exclusively. Sets name to the name make succeeded
// with (left as it was on failure). Returns make's last status.
FileStatus WithNewName(
    const std::string& base, std::string& name,
    const std::function<FileStatus(const std::string&)>& make);

}  // namespace decrypt

#endif  // DECRYPT_APP_NEW_FILE_NAME_H_
