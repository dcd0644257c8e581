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
// file, which it removes unless Commit put it in place. It makes every
// system call through the FileSystem it is given (files and folders as
// Handles), except the ending signals' clean-up (ending_signals.h). Each
// step returns what became of it: a RunStatus carrying the step's words
// for the failure ("cannot write decrypted.txt: No space left on device"),
// made from the FileStatus of the call that failed; a failed step ends the
// work, and the only step after it is the destructor. What every system
// does the same way (the order of the steps, the tries for a free new name,
// writing, reading back) is in output_file.cc and new_file_name.cc; what
// differs is in output_file-posix.cc or output_file-win32.cc, which define
// OutputFile::System (what the platform holds, and its own steps as that
// struct's members), the constructor and destructor, OpenOnce, Begin and
// Commit.

#ifndef DECRYPT_APP_OUTPUT_FILE_H_
#define DECRYPT_APP_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/file_system.h"
#include "app/run_status.h"

namespace decrypt {

class OutputFile {
 public:
  // A file to replace the result `name` (a path relative to the working
  // directory, or absolute) with, through files, which must outlive it.
  // Nothing is touched before Open.
  OutputFile(FileSystem& files, std::string name);
  ~OutputFile();  // removes a new file that Commit did not put in place
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks that the result can be written, as the program always has: it is
  // created empty when missing, and refused ("cannot open") when it is not
  // a regular file, is read-only or lies in a missing folder ("cannot
  // replace" where its path kept naming another file each time it was
  // looked at).
  RunStatus Open();

  // Starts the new file beside the result, or, where its folder takes no
  // new file, prepares to write the result in place ("cannot write" when
  // the new file cannot be made for another reason, a full disk say; on
  // Windows also the steps that give it the older one's attributes and
  // access list). REQUIRES: Open succeeded.
  RunStatus Begin();

  // Appends n bytes to the new result ("cannot write"). REQUIRES: Begin
  // and every Write before succeeded.
  RunStatus Write(const char* data, std::size_t n);

  // Gives the new file the result's owner, group, bits and access list
  // ("cannot keep the owner of", "cannot set the permission bits of",
  // "cannot keep the access list of" when a call that gives them fails)
  // and puts the whole new result in place of the old one ("cannot write"
  // when closing fails, "cannot replace" when naming or the rename fails or
  // the result's path no longer names the file Open reached; "cannot
  // truncate" in place). REQUIRES: every Write succeeded.
  RunStatus Commit();

  // Reads up to n bytes of the result this run put in place into data,
  // continuing where the previous call stopped (the first call starts at
  // the result's beginning), through the file this run wrote rather than
  // its name: got says how many, 0 at the end. Fails with EACCES where the
  // result was written in place and this run may not read it.
  // REQUIRES: Commit succeeded.
  FileStatus ReadBack(char* data, std::size_t n, std::size_t& got);

 private:
  struct System;  // what the platform holds open; in the implementation

  // Why a result is not replaced when its path has come to name another
  // file since it was opened.
  static constexpr const char* kNoLongerTheFileOpened =
      "its path names another file than the one opened";

  // One look at the result, the body of Open: sets again (and returns
  // success) where its path changed between two looks, to look again.
  // Platform.
  RunStatus OpenOnce(bool& again);

  // Makes the named new file in the folder held as folder beside the file
  // `base` there, exclusively, under the first free fresh name (name), and
  // notes it for the ending signals to remove, all with those signals held
  // back. Returns the last try's status (file_exists after every try).
  FileStatus CreateNamedNewFile(Handle folder, const std::string& base,
                                std::string& name, Handle& file);

  // The failure "<what> <the result>: <why the call failed>".
  RunStatus Failed(const char* what, const FileStatus& why) const;

  // The failure "<what> <the result>: <why>".
  RunStatus Failed(const char* what, const std::string& why) const;

  FileSystem& files_;               // every system call goes through it
  std::string name_;                // the result, as the caller names it
  std::unique_ptr<System> system_;  // the platform's files and names
  Handle text_ = kNoHandle;         // where Write puts the text (Begin);
                                    // held by System, not closed here
  Handle read_back_ = kNoHandle;    // the result put in place, read back
                                    // (Commit); none where it may not be
                                    // read; held by System
  std::uint64_t written_ = 0;       // bytes written by this run
  std::uint64_t read_ = 0;          // bytes ReadBack handed out so far
};

}  // namespace decrypt

#endif  // DECRYPT_APP_OUTPUT_FILE_H_
