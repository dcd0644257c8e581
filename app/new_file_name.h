// The names the run gives a new result while it writes it.

#ifndef DECRYPT_APP_NEW_FILE_NAME_H_
#define DECRYPT_APP_NEW_FILE_NAME_H_

#include <string>

namespace decrypt {

// A fresh hidden name beside the file at path, in its folder:
// ".<file name>.<up to nine random digits>". Each call gives another.
std::string NewFileName(const std::string& path);

}  // namespace decrypt

#endif  // DECRYPT_APP_NEW_FILE_NAME_H_
