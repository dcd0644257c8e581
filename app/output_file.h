// The file the run writes its result to, replaced whole or not at all.
//
// The result goes to a new file in the folder of the file it replaces, which
// takes that file's place (by rename) only once the whole result is written
// and the new file closed. An interrupt, a crash, a full disk, a file size
// limit or a failed write therefore leave an older result exactly as it was,
// and no new file behind:
//
// - on Linux the new file has no name until it is put in place (O_TMPFILE),
//   so it vanishes with the process whatever ends it;
// - elsewhere, or where the file system has no unnamed files, it is a
//   hidden file beside the result, ".<name>.<random>", which SIGINT, SIGTERM
//   and SIGHUP remove before they end the process (only SIGKILL, a crash or
//   a power loss can leave it behind);
// - where the folder cannot take a new file but the result itself is
//   writable, the result is written in place and cut to size, as a tool that
//   overwrites its output does; such a run, interrupted, leaves a mix of new
//   and old bytes.
//
// A result that is a symbolic link has its target replaced; the link stays.
// The new file gets the old one's permission bits, or for a new result the
// usual ones (0666 less the umask). Nothing is flushed to the disk itself
// (no fsync): a power loss shortly after a run can leave the older result or
// an empty file, as with most tools.
//
// One OutputFile writes one result; it owns the files it opened and the new
// file, which it removes unless Commit put it in place. What differs from
// system to system is in output_file-posix.cc or output_file-win32.cc. The
// first failure is kept (what failed, the result's name and why) and ends
// the work.

#ifndef DECRYPT_APP_OUTPUT_FILE_H_
#define DECRYPT_APP_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/run_status.h"

namespace decrypt {

class OutputFile {
 public:
  // A file to replace the result `name` (a path relative to the working
  // directory, or absolute) with. Nothing is touched before Open.
  explicit OutputFile(std::string name);
  ~OutputFile();  // removes a new file that Commit did not put in place
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks that the result can be written, as the program always has: it is
  // created empty when missing, and refused ("cannot open") when it is not
  // a regular file, is read-only or lies in a missing folder.
  void Open();

  // Starts the new file beside the result, or, where its folder takes no
  // new file, prepares to write the result in place ("cannot write" when
  // the new file cannot be made or given the older result's permission
  // bits). REQUIRES: Open.
  void Begin();

  // Appends n bytes to the new result; returns false once writing failed.
  bool Write(const char* data, std::size_t n);

  // Puts the whole new result in place of the old one ("cannot write" when
  // closing fails, "cannot replace" when the rename fails; "cannot
  // truncate" in place). REQUIRES: Begin.
  void Commit();

  // Whether a step failed; status() says which and why.
  bool failed() const { return !status_.ok(); }

  // The first failure; success while none happened.
  const RunStatus& status() const { return status_; }

  // Bytes written so far.
  std::uint64_t written() const { return written_; }

 private:
  struct System;  // what the platform holds open; in the implementation

  // Keeps the first failure: what failed on the result, and why.
  void Fail(const char* what, const std::string& reason);

  // Writes some of the n bytes at data to the new result, in one call of
  // the system's; returns how many, or -1 with errno set. REQUIRES: n > 0.
  long long WriteSome(const char* data, std::size_t n);

  std::string name_;                // the result, as the caller names it
  std::unique_ptr<System> system_;  // files, names and signal handlers
  std::uint64_t written_ = 0;       // bytes written by this run
  RunStatus status_;                // the first failure, or success
};

}  // namespace decrypt

#endif  // DECRYPT_APP_OUTPUT_FILE_H_
