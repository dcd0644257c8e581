// Reading the restored file back to show it, and the report of what kept it
// from being read whole.

#ifndef DECRYPT_APP_READ_BACK_H_
#define DECRYPT_APP_READ_BACK_H_

#include <cstdint>
#include <istream>
#include <string>

#include "string/decrypt_string.h"

namespace decrypt {

// Reads the `size` bytes that the run wrote to `file` back from its start
// into line. They hold no line end, since whitespace never reaches the
// result, so they are the file's first line whole: they are read in one go,
// straight into line, and a result too long for a String is known from its
// size before anything is read. A file found shorter than `size` gives what
// it holds. Returns an empty string on success; otherwise the one-line report
// naming the file `name`: "decrypt: the first line of <name> is too long to
// show (over <String::kMaxLength> bytes)", "decrypt: cannot hold the first
// line of <name> in memory (<size> bytes)" when no memory for it can be had,
// or "decrypt: cannot read back <name>: <reason>" when moving to the start
// or reading fails (the reason taken from errno).
std::string ReadBackResult(std::istream& file, const char* name,
                           std::uint64_t size, String& line);

// The report of memory that could not be had: "decrypt: cannot hold <what>
// in memory (<n> bytes)".
std::string CannotHold(const std::string& what, std::uint64_t n);

}  // namespace decrypt

#endif  // DECRYPT_APP_READ_BACK_H_
