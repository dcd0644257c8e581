// FileSystem: the run's files, by the steps the run takes with them, behind
// one small abstract class, so that a test can put a faulty one in its place.
//
// The run opens its input and reads it; it opens its result, which is
// replaced whole or not at all, and takes it through these steps in this
// order: Begin (make the new file, or decide to write in place), Write,
// Keep (give the new file the older result's owner, group, bits, access
// list and attributes, as they are now), Commit (put the new file in the
// older one's place) and ReadBack (read the result put in place). A step
// that fails ends the steps; the object is then only destroyed. Each system
// implements the whole of this in one file (file_system-posix.cc,
// file_system-win32.cc); FileSystem::Default() is the system's own.
//
// Every step returns a FileStatus: success, or what the step could not do
// (an Action, which the report names) and why (an error code: the system's
// own, read once where its call failed, or one of ours, ResultError).
//
// The caller owns what an open gives it; a ResultFile removes on
// destruction a new file that Commit did not put in place, so a run that
// fails leaves the folder as it found it.

#ifndef DECRYPT_APP_FILE_SYSTEM_H_
#define DECRYPT_APP_FILE_SYSTEM_H_

#include <cstddef>
#include <memory>
#include <string>
#include <system_error>

namespace decrypt {

// What a failed step could not do. The report of a failure on the result
// says it as "decrypt: <words> decrypted.txt: <why>" (ActionWords).
enum class Action {
  kReadInput,       // open or read decrypt.txt ("File could not be opened")
  kOpen,            // "cannot open"
  kWrite,           // "cannot write"
  kKeepOwner,       // "cannot keep the owner of"
  kKeepBits,        // "cannot set the permission bits of"
  kKeepAccessList,  // "cannot keep the access list of"
  kKeepAttributes,  // "cannot keep the attributes of" (Windows)
  kReplace,         // "cannot replace"
  kTruncate,        // "cannot truncate"
  kReadBack,        // "cannot read back"
};

// The words a report of a failure to do action starts with: "cannot open".
// Empty for kReadInput, whose report is a sentence of its own.
const char* ActionWords(Action action);

// Why a step failed where no call of the system's did: the program's own
// reasons, in the category ResultCategory().
enum class ResultError {
  kNotRegular = 1,    // "not a regular file"
  kPathChanged,       // "its path names another file than the one opened"
  kPathNamesLink,     // the same, "(a symbolic link)"
  kPathNamesFolder,   // the same, "(a folder)"
  kPathNamesSpecial,  // the same, "(a pipe, socket or device)"
  kNoLongerNamed,     // "its path no longer names the file written"
  kUnmappedIds,       // "it names a user or group that this system does
                      // not map" (an access list, in a user namespace)
};

// The category of ResultError codes.
const std::error_category& ResultCategory();

// A ResultError as an error code.
std::error_code MakeErrorCode(ResultError error);

// What one step gave: success, or the action that failed and why.
class FileStatus {
 public:
  // Success.
  FileStatus() = default;

  // action failed for error.
  FileStatus(Action action, std::error_code error)
      : action_(action), error_(error) {}

  // action failed with the POSIX error number `error` (errno).
  static FileStatus Errno(Action action, int error) {
    return {action, std::error_code(error, std::generic_category())};
  }

  // action failed for one of the program's own reasons.
  static FileStatus Because(Action action, ResultError error) {
    return {action, MakeErrorCode(error)};
  }

  // Whether the step succeeded.
  bool ok() const { return !error_; }

  // What failed. REQUIRES: !ok().
  Action action() const { return action_; }

  // Why; compares equal to std::errc values where the system's code has one.
  const std::error_code& error() const { return error_; }

  // Whether it failed with the POSIX error `e`.
  bool Is(std::errc e) const { return error_ == e; }

  // The words for why, such as "Permission denied".
  std::string Reason() const;

 private:
  Action action_ = Action::kOpen;  // what failed (when failed)
  std::error_code error_;          // why; empty for success
};

// decrypt.txt, open to be read. Closed on destruction.
class InputFile {
 public:
  virtual ~InputFile() = default;

  // Reads up to n bytes into data, where the last read stopped: got is 0 at
  // the end (on Windows, at a Ctrl+Z too, as the C runtime reads a text
  // file). Fails with kReadInput.
  virtual FileStatus Read(char* data, std::size_t n, std::size_t& got) = 0;
};

// The result, being replaced; its steps in the order the run takes them.
// Destruction removes a new file that Commit did not put in place and
// closes every file held.
class ResultFile {
 public:
  virtual ~ResultFile() = default;

  // Makes the new file beside the result, or decides to write the result in
  // place where its folder takes no new file or would keep one's name for
  // good ("cannot write" on a full disk, say; "cannot open" where there is
  // neither a new file nor an older result to write in).
  virtual FileStatus Begin() = 0;

  // Writes some of the n bytes at data after those written before: done
  // says how many, at least 1 on success. REQUIRES: n > 0.
  virtual FileStatus Write(const char* data, std::size_t n,
                           std::size_t& done) = 0;

  // Gives the new file the owner, group, bits, access list and attributes
  // of the older result as they are now (each where the runner may), or a
  // new result's where there was none. Nothing to do in place.
  virtual FileStatus Keep() = 0;

  // Puts the whole new result in the older one's place, or where none was
  // under the result's name, looking again at what that name holds now
  // ("cannot replace"); in place, cuts the result to size ("cannot
  // truncate").
  virtual FileStatus Commit() = 0;

  // Reads up to n bytes of the result put in place into data, where the
  // last read stopped, through the file written, not its name: got is 0 at
  // its end. Fails with kReadBack.
  virtual FileStatus ReadBack(char* data, std::size_t n, std::size_t& got) = 0;
};

// The files of a run.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The system's own. Lives as long as the process.
  static FileSystem& Default();

  // Opens decrypt.txt, `name` (relative to the working folder, or
  // absolute), to read it. Fails with kReadInput.
  virtual FileStatus OpenInput(const std::string& name,
                               std::unique_ptr<InputFile>& file) = 0;

  // Opens the result `name` to replace it: follows a link there by the
  // system's own rules, refuses what is no regular file or may not be
  // written, and holds the folder it reached. Creates nothing: where no
  // file is there, the result is made at the commit. Fails with kOpen, or
  // kReplace where the path kept changing while it was looked at.
  virtual FileStatus OpenResult(const std::string& name,
                                std::unique_ptr<ResultFile>& file) = 0;
};

}  // namespace decrypt

#endif  // DECRYPT_APP_FILE_SYSTEM_H_
