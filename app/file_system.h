// FileSystem: the system's file calls that the run makes, behind one small
// abstract class (the run's only way to the files), so that a test can put a
// faulty one in its place.
//
// The run reads its input, then opens, checks, makes, writes, replaces and
// reads back its result through the FileSystem it is given: the system's
// own (FileSystem::Default(): file_system-posix.cc or file_system-win32.cc),
// or in the test build of the program a FaultyFileSystem
// (app/testing/faulty_file_system.h) that wraps the system's and makes one
// named kind of call on one named file fail after N calls, as a failing or
// full disk would.
//
// Each method is one call of the system's (or a few that belong together,
// as the comment says), of one kind (FileCall), and returns a FileStatus:
// success, or that kind with the system's own code for why it failed, read
// once, right where the call failed. Nothing is kept between calls: a
// FileSystem has no state of its own but what the caller hands it.
//
// Files and folders are held as Handles: a descriptor on POSIX, a HANDLE on
// Windows, as one integer. The caller owns every handle a call gives it and
// closes it with Close. Some calls have meaning on one kind of system only;
// the other's implementation fails them with kNotSupported.

#ifndef DECRYPT_APP_FILE_SYSTEM_H_
#define DECRYPT_APP_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace decrypt {

// A file or folder the system holds open for the run: a descriptor on
// POSIX, a HANDLE on Windows.
using Handle = std::intptr_t;

// No file: what a handle holds before an open and after Close (-1 is also
// Windows' INVALID_HANDLE_VALUE).
inline constexpr Handle kNoHandle = -1;

// The kinds of call, by which a FaultyFileSystem picks the calls it fails;
// the name of each is how a test names it.
enum class FileCall {
  kOpen,            // "open": an open of a file that is there, by any name
  kFolder,          // "folder": reaching the folder that holds a file
  kCreate,          // "create": making the run's new file (or an unnamed one)
  kUnnamed,         // "tmpfile": making an unnamed new file (Linux)
  kOwnFiles,        // "proc": a call through /proc/self/fd (Linux)
  kRead,            // "read"
  kWrite,           // "write" (a FaultyFileSystem's "short" writes less)
  kSeek,            // "seek": placing a file's offset (Windows' read-back)
  kStat,            // "stat": describing a file or a folder's entry
  kTruncate,        // "truncate": setting a file's size
  kChown,           // "chown": giving a file an owner and group (POSIX)
  kChmod,           // "chmod": giving a file permission bits or attributes
  kAccessList,      // "xattr": giving a file an access list, or taking it
  kReadAccessList,  // "getxattr": reading a file's access list
  kLink,            // "link": giving the unnamed new file a name (Linux)
  kRename,          // "rename": putting the new file in the result's place
  kRemove,          // "remove": removing a file's name
  kClose,           // "close"
};

// The name a test gives kind ("open"); see FileCall.
const char* FileCallName(FileCall kind);

// What one call gave: success, or the kind of call that failed and the
// system's reason, as an error code (errno in the generic category, or on
// Windows GetLastError in the system category).
class FileStatus {
 public:
  // Success.
  FileStatus() = default;

  // The call of kind `call` failed for `error`.
  FileStatus(FileCall call, std::error_code error)
      : call_(call), error_(error) {}

  // The call failed with the POSIX error number `error` (errno).
  static FileStatus Errno(FileCall call, int error) {
    return {call, std::error_code(error, std::generic_category())};
  }

  // Whether the call succeeded.
  bool ok() const { return !error_; }

  // The kind of call that failed. REQUIRES: !ok().
  FileCall call() const { return call_; }

  // Why it failed; compares equal to std::errc values where the system's
  // code has one.
  const std::error_code& error() const { return error_; }

  // Whether it failed with the POSIX error `e`.
  bool Is(std::errc e) const { return error_ == e; }

  // The system's words for why, such as "Permission denied"; "unknown
  // error" for a failure with no code.
  std::string Reason() const;

 private:
  FileCall call_ = FileCall::kOpen;  // the kind of call (when failed)
  std::error_code error_;            // why; empty for success
};

// What a file is, as the system describes it through a handle or an entry.
struct FileInfo {
  std::uint64_t device = 0;     // the device or volume that holds it
  std::uint64_t id = 0;         // its number there (inode or file id)
  std::uint32_t mode = 0;       // POSIX st_mode (type and bits); 0 on Windows
  std::uint32_t owner = 0;      // POSIX owner's user id
  std::uint32_t group = 0;      // POSIX group id
  std::uint32_t attributes = 0;  // Windows' FILE_ATTRIBUTE_*; 0 on POSIX
  bool regular = false;          // a regular file (not a folder, link, pipe)
};

// What a folder lists under a name (Windows): FileSystem::FindInFolder.
struct FolderEntry {
  bool found = false;            // whether the name is listed at all
  std::uint64_t id = 0;          // its file id on the folder's volume
  std::uint32_t attributes = 0;  // its FILE_ATTRIBUTE_*
};

// The system's file calls. Every method is one call as its comment says;
// each returns success or the failure of its kind.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The system's own calls, for the program. Lives as long as the process.
  static FileSystem& Default();

  // --- Every system -------------------------------------------------------

  // Opens the file `name` (relative to the working folder, or absolute) for
  // reading, following links. (open)
  virtual FileStatus OpenToRead(const std::string& name, Handle& file) = 0;

  // Reads up to n bytes at the file's offset into data; got is 0 at the
  // end. Retries an interrupted call. (read)
  virtual FileStatus Read(Handle file, char* data, std::size_t n,
                          std::size_t& got) = 0;

  // Reads up to n bytes from offset `at` into data, leaving the file's
  // offset unused (Windows: seek, then read). (read; seek)
  virtual FileStatus ReadAt(Handle file, char* data, std::size_t n,
                            std::uint64_t at, std::size_t& got) = 0;

  // Writes some of the n bytes at data at the file's offset: done says
  // how many (at least 1 on success). REQUIRES: n > 0. (write)
  virtual FileStatus Write(Handle file, const char* data, std::size_t n,
                           std::size_t& done) = 0;

  // Writes some of the n bytes at data at offset `at`. (write)
  virtual FileStatus WriteAt(Handle file, const char* data, std::size_t n,
                             std::uint64_t at, std::size_t& done) = 0;

  // Sets the file's size to size bytes. (truncate)
  virtual FileStatus Truncate(Handle file, std::uint64_t size) = 0;

  // Describes the file open as file. (stat)
  virtual FileStatus Describe(Handle file, FileInfo& info) = 0;

  // Makes the file `name` in the folder open as folder, exclusively (it
  // fails with file_exists when the name is taken), never through a link,
  // readable and writable by this run alone until its bits are given.
  // (create)
  virtual FileStatus CreateIn(Handle folder, const std::string& name,
                              Handle& file) = 0;

  // Removes the name `name` from the folder open as folder. (remove)
  virtual FileStatus RemoveIn(Handle folder, const std::string& name) = 0;

  // Closes the file, and sets it to kNoHandle; a handle that is already
  // kNoHandle is left as it is. The file is closed even when the call
  // reports a failure. (close)
  virtual FileStatus Close(Handle& file) = 0;

  // --- Windows ------------------------------------------------------------
  //
  // The result is opened by name once, by the C runtime's own open, and
  // from then on reached through handles: the folder on the path Windows
  // gives for it, held open, listed and renamed into by handle. Where a
  // call's status carries GetLastError (system category), the run words
  // some codes as the C runtime would (see output_file-win32.cc); the calls
  // of the common part above report what the C runtime's calls would set
  // errno to (generic category), but for CreateIn, which reports
  // GetLastError. Elsewhere each fails with std::errc::not_supported.

  // Whether `name` is a symbolic link; target is then the path it leads
  // to, made whole, and name itself otherwise. (stat)
  virtual FileStatus LinkTarget(const std::string& name,
                                std::string& target) = 0;

  // Whether there is anything at `name`, following links, and whether it
  // is a regular file. (stat)
  virtual FileStatus LookUp(const std::string& name, bool& exists,
                            bool& regular) = 0;

  // Opens the file `name` for writing, making it empty when missing, as
  // the C runtime's _open does (its errno in the status), and gives a
  // handle of its own to it. (open)
  virtual FileStatus OpenResult(const std::string& name, Handle& file) = 0;

  // The path Windows gives for the file or folder open as handle. (folder)
  virtual FileStatus FinalPath(Handle handle, std::wstring& path) = 0;

  // Opens the folder at `path` to list it and rename into it, without
  // following a link or junction at its end. (folder)
  virtual FileStatus OpenFolder(const std::wstring& path, Handle& folder) = 0;

  // Looks `name` up in the listing of the folder open as folder, with case
  // compared as Windows compares names, following no link. (stat)
  virtual FileStatus FindInFolder(Handle folder, const std::wstring& name,
                                  FolderEntry& entry) = 0;

  // Opens the file at `path` only to read its attributes, without
  // following a link or junction at its end. (open)
  virtual FileStatus OpenEntry(const std::wstring& path, Handle& file) = 0;

  // Opens the file open as file again, with other access (GENERIC_READ,
  // DELETE, ...: a Windows ACCESS_MASK), as a handle of its own. (open)
  virtual FileStatus Reopen(Handle file, std::uint32_t access,
                            Handle& again) = 0;

  // Reads the access list (DACL) of the file open as file, through a
  // handle of its own closed at once, as the bytes of a self-relative
  // security descriptor that GiveSecurity takes. (getxattr)
  virtual FileStatus ReadSecurity(Handle file, std::string& descriptor) = 0;

  // Gives the file open as file the access list of descriptor, as
  // ReadSecurity read it, protected from its folder's or not as the older
  // one was; inherited entries are as its folder gives them. (xattr)
  virtual FileStatus GiveSecurity(Handle file,
                                  const std::string& descriptor) = 0;

  // Gives the file open as file the attributes (FILE_ATTRIBUTE_*), leaving
  // its times as they are. REQUIRES: attributes != 0. (chmod)
  virtual FileStatus SetAttributes(Handle file, std::uint32_t attributes) = 0;

  // Gives the file open as file the name `name` in the folder open as
  // folder, replacing a file of that name there, by their handles alone
  // (rename_in_folder.h). REQUIRES: file opened with DELETE access. (rename)
  virtual FileStatus RenameInto(Handle file, Handle folder,
                                const std::wstring& name) = 0;

  // Marks the file open as file to be removed once its last handle
  // closes. REQUIRES: file opened with DELETE access. (remove)
  virtual FileStatus RemoveOnClose(Handle file) = 0;
};

}  // namespace decrypt

#endif  // DECRYPT_APP_FILE_SYSTEM_H_
