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
// closes it with Close. The calls of the POSIX and Windows sections have
// meaning on that kind of system only: FileSystem's own definitions fail
// each with not_supported, and only that system's implementation overrides
// them.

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
  kDuplicate,       // "dup": a second handle of a file held (POSIX)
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

// A failure of a call of kind `call` for which the system gave no reason
// (a write that wrote nothing, say): Reason() is "unknown error".
FileStatus UnknownFailure(FileCall call);

// What a file is, as the system describes it through a handle or an entry.
struct FileInfo {
  std::uint64_t device = 0;      // the device or volume that holds it
  std::uint64_t id = 0;          // its number there (inode or file id)
  std::uint32_t mode = 0;        // POSIX st_mode (type and bits); 0 on Windows
  std::uint32_t owner = 0;       // POSIX owner's user id
  std::uint32_t group = 0;       // POSIX group id
  std::uint32_t attributes = 0;  // Windows' FILE_ATTRIBUTE_*; 0 on POSIX
  bool regular = false;          // a regular file (not a folder, link, pipe)
};

// How a POSIX call opens a file for its contents.
enum class FileAccess { kRead, kWrite, kReadWrite };

// An owner or group that GiveOwner leaves as it is (POSIX's (uid_t)-1).
inline constexpr std::uint32_t kSameId = ~std::uint32_t{0};

// Whether status is a failure because the system does not let this runner
// do what was asked (EPERM, EACCES), rather than a failing call.
bool NotPermitted(const FileStatus& status);

// Whether status, of a GiveOwner, says this runner may not give the file
// that owner or group: not permitted, or (EINVAL) an id that the user
// namespace, as in a container, does not map.
bool MayNotGive(const FileStatus& status);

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

  // --- POSIX --------------------------------------------------------------
  // Calls only POSIX systems make (some only Linux, as said); on Windows
  // each fails with not_supported. Names are one path
  // component in the folder given, never "." or "..", unless said.

  // Opens what `name` (relative to the working folder, or absolute) leads
  // to, following links by the kernel's own rules, to learn what it is
  // before anything is opened for reading or writing: without access to
  // it where the system can (Linux's O_PATH), else for reading,
  // non-blocking. (open)
  virtual FileStatus OpenPlace(const std::string& name, Handle& placed);

  // The same for the entry `name` of the folder open as folder, never
  // through a link. (open)
  virtual FileStatus OpenPlaceIn(Handle folder, const std::string& name,
                                 Handle& placed);

  // Reaches the folder that holds what `path` leads to without resolving
  // the path again later (FileFolder's walk, every link followed, the last
  // one's too) and holds it as folder, with the file's name there as base.
  // found says whether that entry is there (a missing one is no failure:
  // a link to a missing file leads to that file's name); entry describes
  // it, itself and not through a link, where found. Fails as the kernel
  // would (a folder on the way missing or not searchable, ELOOP), or with
  // EISDIR where the path ends in no file name. (folder)
  virtual FileStatus ReachFolder(const std::string& path, Handle& folder,
                                 std::string& base, FileInfo& entry,
                                 bool& found);

  // Describes the entry `name` of the folder open as folder, itself and
  // not through a link. (stat)
  virtual FileStatus DescribeEntry(Handle folder, const std::string& name,
                                   FileInfo& info);

  // Sets keeps to whether the folder lets none of its entries be renamed
  // or removed (append-only or immutable: Linux's file attributes, asked
  // by an ioctl). Fails where the system cannot say: elsewhere, on file
  // systems without these attributes, a folder held only to be searched.
  // (stat)
  virtual FileStatus KeepsItsEntries(Handle folder, bool& keeps);

  // Whether this process's open files can be reached by number in
  // /proc/self/fd (Linux; a chroot may lack it): fails where not. (proc)
  virtual FileStatus ReachOwnFiles();

  // Opens again, for access, the very file held as placed, through
  // /proc/self/fd, with the full check of the runner's rights, whatever
  // its name leads to by now; non-blocking, never the run's terminal.
  // Fails with ENOENT where /proc is missing. (proc)
  virtual FileStatus ReopenOwn(Handle placed, FileAccess access, Handle& file);

  // Opens the entry `name` of the folder open as folder for access, never
  // through a link; non-blocking, never the run's terminal. (open)
  virtual FileStatus OpenIn(Handle folder, const std::string& name,
                            FileAccess access, Handle& file);

  // Makes the missing result `name` in the folder open as folder,
  // exclusively (file_exists when something is there by now), never
  // through a link, for reading and writing, with the usual bits (0666
  // less the umask); non-blocking, never the run's terminal. (open)
  virtual FileStatus CreateResultIn(Handle folder, const std::string& name,
                                    Handle& file);

  // Makes an unnamed new file in the folder open as folder, for reading
  // and writing by this run alone (Linux's O_TMPFILE; not_supported where
  // the system has none). (tmpfile)
  virtual FileStatus CreateUnnamedIn(Handle folder, Handle& file);

  // Gives the unnamed file held as file the name `name` in the folder open
  // as folder, through /proc/self/fd (file_exists when the name is
  // taken). (link)
  virtual FileStatus LinkIn(Handle file, Handle folder,
                            const std::string& name);

  // Gives the file the owner and the group given; kSameId for either
  // leaves it as it is. (chown)
  virtual FileStatus GiveOwner(Handle file, std::uint32_t owner,
                               std::uint32_t group);

  // Gives the file the permission bits `bits` (07777 at most). (chmod)
  virtual FileStatus GiveBits(Handle file, std::uint32_t bits);

  // Reads the file's POSIX access list (Linux's "system.posix_acl_access"
  // attribute, as the system's own bytes) into list: empty where the file
  // has none or its file system keeps none, or where the system has no
  // access lists. (getxattr)
  virtual FileStatus ReadAccessList(Handle file, std::string& list);

  // Gives the file the access list `list`, as ReadAccessList read it.
  // REQUIRES: !list.empty(). (xattr)
  virtual FileStatus WriteAccessList(Handle file, const std::string& list);

  // Takes from the file the access list it has (such as one its folder's
  // default list gave it); a file with none is left as it is. (xattr)
  virtual FileStatus RemoveAccessList(Handle file);

  // Renames the entry `from` of the folder open as folder to `to` there,
  // over whatever `to` names. (rename)
  virtual FileStatus RenameIn(Handle folder, const std::string& from,
                              const std::string& to);

  // Opens a second handle, copy, of the file held as file, closed on exec.
  // (dup)
  virtual FileStatus Duplicate(Handle file, Handle& copy);

  // --- Windows ------------------------------------------------------------
  //
  // The result is opened by name once, by the C runtime's own open, and
  // from then on reached through handles: the folder on the path Windows
  // gives for it, held open, listed and renamed into by handle. On
  // Windows, the calls of the common part that stand in for the C
  // runtime's (OpenToRead, Read, ReadAt, Write, WriteAt, Truncate, Close)
  // report the errno it would set (generic category), as does OpenResult;
  // Describe, CreateIn, RemoveIn and the calls below report GetLastError
  // (system category), and the run words some of those codes as the C
  // runtime would (output_file-win32.cc). Elsewhere each call below fails
  // with std::errc::not_supported.

  // Whether `name` is a symbolic link; target is then the path it leads
  // to, made whole, and name itself otherwise. (stat)
  virtual FileStatus LinkTarget(const std::string& name, std::string& target);

  // Whether there is anything at `name`, following links, and whether it
  // is a regular file. (stat)
  virtual FileStatus LookUp(const std::string& name, bool& exists,
                            bool& regular);

  // Opens the file `name` for writing, making it empty when missing, as
  // the C runtime's _open does (its errno in the status), and gives a
  // handle of its own to it. (open)
  virtual FileStatus OpenResult(const std::string& name, Handle& file);

  // The path Windows gives for the file or folder open as handle. (folder)
  virtual FileStatus FinalPath(Handle handle, std::wstring& path);

  // Opens the folder at `path` to list it and rename into it, without
  // following a link or junction at its end. (folder)
  virtual FileStatus OpenFolder(const std::wstring& path, Handle& folder);

  // Looks `name` up in the listing of the folder open as folder, with case
  // compared as Windows compares names, following no link. (stat)
  virtual FileStatus FindInFolder(Handle folder, const std::wstring& name,
                                  FolderEntry& entry);

  // Opens the file at `path` only to read its attributes, without
  // following a link or junction at its end. (open)
  virtual FileStatus OpenEntry(const std::wstring& path, Handle& file);

  // Opens the file open as file again, with other access (GENERIC_READ,
  // DELETE, ...: a Windows ACCESS_MASK), as a handle of its own. (open)
  virtual FileStatus Reopen(Handle file, std::uint32_t access, Handle& again);

  // Reads the access list (DACL) of the file open as file, through a
  // handle of its own closed at once, as the bytes of a self-relative
  // security descriptor that GiveSecurity takes. (getxattr)
  virtual FileStatus ReadSecurity(Handle file, std::string& descriptor);

  // Gives the file open as file the access list of descriptor, as
  // ReadSecurity read it, protected from its folder's or not as the older
  // one was; inherited entries are as its folder gives them. (xattr)
  virtual FileStatus GiveSecurity(Handle file, const std::string& descriptor);

  // Gives the file open as file the attributes (FILE_ATTRIBUTE_*), leaving
  // its times as they are. REQUIRES: attributes != 0. (chmod)
  virtual FileStatus SetAttributes(Handle file, std::uint32_t attributes);

  // Gives the file open as file the name `name` in the folder open as
  // folder, replacing a file of that name there, by their handles alone
  // (rename_in_folder.h). REQUIRES: file opened with DELETE access. (rename)
  virtual FileStatus RenameInto(Handle file, Handle folder,
                                const std::wstring& name);

  // Marks the file open as file to be removed once its last handle
  // closes. REQUIRES: file opened with DELETE access. (remove)
  virtual FileStatus RemoveOnClose(Handle file);
};

}  // namespace decrypt

#endif  // DECRYPT_APP_FILE_SYSTEM_H_
