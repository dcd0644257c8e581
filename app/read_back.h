// Reading the restored file back to show it: the first line of a stream, and
// the report of what kept it from being read whole.

#ifndef DECRYPT_APP_READ_BACK_H_
#define DECRYPT_APP_READ_BACK_H_

#include <istream>
#include <string>

#include "string/dynamic_string.h"

namespace decrypt {

// Reads the first line of `file` into line. Returns an empty string when the
// line was read whole, up to a line end or the end of the file; otherwise the
// one-line report naming the file `name`: "decrypt: cannot read back <name>:
// <reason>" when reading failed (the reason taken from errno), or "decrypt:
// the first line of <name> is too long to show (over <String::kMaxLength>
// bytes)" when the line does not fit in a String.
std::string ReadBackFirstLine(std::istream& file, const char* name,
                              String& line);

}  // namespace decrypt

#endif  // DECRYPT_APP_READ_BACK_H_
