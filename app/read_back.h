// Reading the restored file back to show it, and the report of what kept it
// from being read whole.

#ifndef DECRYPT_APP_READ_BACK_H_
#define DECRYPT_APP_READ_BACK_H_

#include <cstdint>
#include <istream>

#include "app/run_status.h"
#include "string/decrypt_string.h"

namespace decrypt {

// Reads the `size` bytes that the run wrote to `file` back from its start
// into line. They hold no line end, since whitespace never reaches the
// result, so they are the file's first line whole: they are read in one go,
// straight into line, and a result too long for a String is known from its
// size before anything is read. A file found shorter than `size` gives what
// it holds. Returns success, or the failure naming the file `name`: the
// first line too long to show (over String::kMaxLength bytes), no memory
// for the first line (`size` bytes), or "cannot read back" when moving to
// the start or reading fails (the reason taken from errno).
RunStatus ReadBackResult(std::istream& file, const char* name,
                         std::uint64_t size, String& line);

}  // namespace decrypt

#endif  // DECRYPT_APP_READ_BACK_H_
