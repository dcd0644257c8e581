// Showing the first line of the result, read back from the file the run
// wrote, without holding the result in memory.
//
// ShowFirstLine reads the result through a ResultReader a block at a time
// into one String of a block's size, and writes each block's text to the
// output up to the result's first line feed or NUL byte, looking at it
// twice (for the NUL, then for a line feed before it) and no more. Its
// memory is the same whatever the result's size, so a result of any length
// is shown whole. The caller owns the reader and the output.

#ifndef DECRYPT_APP_SHOW_FIRST_LINE_H_
#define DECRYPT_APP_SHOW_FIRST_LINE_H_

#include <cstddef>
#include <ostream>
#include <type_traits>

#include "app/file_system.h"
#include "app/run_status.h"

namespace decrypt {

// A reference to what reads the result back: any object callable as
// `FileStatus read(char* data, std::size_t n, std::size_t& got)`, which reads
// the next bytes of the result into data, at most n of them, and sets got to
// how many, 0 at the end of the result; or returns the failure when the
// system fails to read. It is called again after a short count. The
// reference owns nothing; the object must outlive it.
class ResultReader {
 public:
  // Refers to read. Implicit on purpose, as a reference is. (Not for a
  // ResultReader itself, which is copied.)
  template <typename Read, typename = std::enable_if_t<!std::is_same_v<
                               std::remove_cv_t<Read>, ResultReader>>>
  // cppcheck-suppress noExplicitConstructor
  ResultReader(Read& read)  // NOLINT(google-explicit-constructor)
      : object_(const_cast<void*>(static_cast<const void*>(&read))),
        call_([](void* object, char* data, std::size_t n,
                 std::size_t& got) -> FileStatus {
          return (*static_cast<Read*>(object))(data, n, got);
        }) {}

  // Calls the object referred to.
  FileStatus operator()(char* data, std::size_t n, std::size_t& got) const {
    return call_(object_, data, n, got);
  }

 private:
  void* object_;  // what is called; not owned
  FileStatus (*call_)(void*, char*, std::size_t, std::size_t&);  // calls it
};

// Writes to out the result's bytes up to its first line feed or NUL byte
// (or its end), then a line end, and flushes out. Returns success, or the
// failure: "cannot read back <name>" when read fails (what was shown before
// stays shown, with no line end after it; the reason read's), "cannot write
// standard output" when out fails (the reason taken from errno). Reads no
// further than the first line's block.
RunStatus ShowFirstLine(ResultReader read, const char* name, std::ostream& out);

}  // namespace decrypt

#endif  // DECRYPT_APP_SHOW_FIRST_LINE_H_
