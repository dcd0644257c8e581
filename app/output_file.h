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
// - where the folder cannot take a new file, or would keep its name for good
//   (an append-only or immutable folder), but the result itself is
//   writable, the result is written in place and cut to size, as a tool that
//   overwrites its output does; such a run, interrupted, leaves a mix of new
//   and old bytes.
//
// The result is opened by its name, so that the system follows a symbolic
// link there by its own rules (Linux refuses, say, a link that another user
// planted in a shared sticky folder); the file that open reached is the one
// replaced, its link kept. Nothing but a regular file is ever opened for
// reading or writing. The folder that holds that file is then held open,
// and every later step (the new file, its name, the rename, a removal) goes
// through it and never through the path again; that folder must show the
// file opened under its name, once right after the open and again just
// before the rename: if it no longer does, nothing is replaced ("cannot
// replace"). The new file gets the older one's owner and group
// where the runner may give them (the group alone where only that is
// allowed), then its permission bits, without the set-user-ID and
// set-group-ID bits if the owner or the group could not be kept, and its
// access list (POSIX, Linux), or none where the older one had none, whatever
// the folder's default list would give it; where Windows replaces the file, the
// older one's access list and attributes are kept. Other hard links to the
// older file keep the older content, and other extended attributes are not
// copied. A file whose owner, bits or access list cannot be set as required
// is not put in place. For a new result the bits are the usual ones (0666
// less the umask). Where the folder refuses the rename (a sticky folder over
// another user's file), the result is written in place instead. Nothing is
// flushed to the disk itself (no fsync): a power loss shortly after a run
// can leave the older result or an empty file, as with most tools.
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

  // Starts the new file beside the result, with the result's owner, group,
  // bits and access list ("cannot keep the owner of", "cannot set the
  // permission bits of", "cannot keep the access list of" when a call that
  // gives them fails), or, where its folder takes no new file, prepares to
  // write the result in place. REQUIRES: Open.
  void Begin();

  // Appends n bytes to the new result; returns false once writing failed.
  bool Write(const char* data, std::size_t n);

  // Puts the whole new result in place of the old one ("cannot write" when
  // closing fails, "cannot replace" when the rename fails or the result's
  // path no longer names the file Open reached; "cannot truncate" in
  // place). REQUIRES: Begin.
  void Commit();

  // Whether a step failed; status() says which and why.
  bool failed() const { return !status_.ok(); }

  // The first failure; success while none happened.
  const RunStatus& status() const { return status_; }

  // Reads up to n bytes of the result this run put in place, continuing
  // where the previous call stopped (the first call starts at the result's
  // beginning), through the file this run wrote rather than its name.
  // Returns how many bytes were read, 0 at the end, or -1 with errno set.
  // REQUIRES: Commit succeeded.
  long long ReadBack(char* data, std::size_t n);

 private:
  struct System;  // what the platform holds open; in the implementation

  // Keeps the first failure: what failed on the result, and why.
  void Fail(const char* what, const std::string& reason);

  // The end of Open where the name led to a file: checks that it is a
  // regular one, reaches the folder that holds it and opens it for
  // writing. Returns false when that folder no longer shows it (the path
  // changed meanwhile), to look again. POSIX only.
  bool OpenExisting();

  // The end of Open where the name led nowhere: makes the file where it
  // leads. Returns false when something was put there meanwhile, to look
  // again. POSIX only.
  bool CreateMissing();

  // The end of an open on Windows: holds the folder of `path`, the path
  // Windows gave for the file opened. Returns false when that folder does
  // not list the file opened under its name (the path changed meanwhile),
  // to look again. Windows only.
  bool ReachFolder(const std::wstring& path);

  // The end of Begin where a new file was made (`new_file`, a HANDLE):
  // gives it the older file's attributes and access list, and opens it
  // again to rename it and read it back. Windows only.
  void PrepareNewFile(void* new_file);

  // Reads the access list of the result Open opened. POSIX only.
  void ReadOlderAccessList();

  // The end of Commit where the result is written in place: cuts it to
  // size and closes it, keeping it to read back where it may be read.
  // POSIX only.
  void CommitInPlace();

  // The end of Commit where the folder refused the rename: copies the new
  // file into the result, then as CommitInPlace. POSIX only.
  void CopyInPlace();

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
