// Reading the restored file back to show it, and the report of what kept it
// from being read whole.

#ifndef DECRYPT_APP_READ_BACK_H_
#define DECRYPT_APP_READ_BACK_H_

#include <cstdint>
#include <istream>
#include <streambuf>

#include "app/output_file.h"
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

// A stream buffer that reads the result a run put in place through its
// OutputFile (OutputFile::ReadBack), not by its name, so that what is shown
// is what this run wrote. It reads from the start only: seeking to the
// start before anything is read succeeds, any other seek fails (ESPIPE). A
// failed read throws std::ios_base::failure with errno kept, which sets the
// stream's bad flag. It refers to the OutputFile, which the caller owns.
class ReadBackBuffer : public std::streambuf {
 public:
  // REQUIRES: file's Commit succeeded; file outlives the buffer.
  explicit ReadBackBuffer(OutputFile& file) : file_(file) {}

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* data, std::streamsize n) override;
  pos_type seekpos(pos_type pos, std::ios::openmode which) override;

 private:
  // Reads up to n bytes into data; 0 at the end. Throws when reading fails.
  std::streamsize Read(char* data, std::streamsize n);

  OutputFile& file_;      // the result's file
  char next_ = 0;         // underflow's one-character get area
  bool started_ = false;  // whether anything was read yet
};

}  // namespace decrypt

#endif  // DECRYPT_APP_READ_BACK_H_
