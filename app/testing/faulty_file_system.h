// FaultyFileSystem: a FileSystem for the tests that wraps another (the
// system's) and makes the calls of one or two named kinds on one named file
// fail after N of them go through, with a chosen error, as a failing or full
// disk makes them fail; from then on every such call fails and does nothing
// (but Close, which closes all the same). The test build of the program,
// decrypt_with_faults, runs the decryption through one told by its
// environment (FromEnvironment); the fault tests (decrypt_fault_test.cc)
// pin what the program does then.
//
// A fault's kind is a FileCall's name (FileCallName: "open", "create",
// "tmpfile", "read", "write", "rename", "close", ...), or one of the tests'
// behaviours that are no failure:
//
//   short   writes (of the file) write at most at_most bytes a call, as a
//           pipe, a network file system or a signal may make them do
//   occupy  just before the after+1-th making of a new file for the file, a
//           file of the name it is to take is made first, holding "not the
//           program's", as another program might
//   signal  once the after+1-th named new file for the file is made, or an
//           unnamed one is linked to such a name, the process raises the
//           signal numbered `error`, as an interrupt arriving just then
//   vanish  just before each rename onto the file (from the after+1-th on),
//           the file is removed, as another program may remove it
//
// A call is on the file a fault names when the last component of the name
// it uses is that name, or is a new file of the run's for it: a hidden one,
// "." file "." digits, or an unnamed one (made in a folder, shown as "#"
// and the name the folder was reached for). Calls on a handle are matched by
// what the handle stands for: FaultyFileSystem notes the name of each handle
// it hands out (opened by that name, made under it, unnamed in a folder
// reached for it, a duplicate of another) and follows a rename or link onto
// a name, as /proc would show it; a file replaced by a rename or removed is
// then "<name> (deleted)", which a fault may name to reach the replaced
// older file alone. A fault with no file is on every file. A "create" is the
// making of a new file (exclusive, under a hidden name, or unnamed); making
// the result itself, where it was missing, is an "open" of it.
//
// It can also change the working folder just before the first call of one
// kind (std::filesystem), so that a path looked up again from then on leads
// elsewhere, as a folder on the path swapped by another user would make it.
//
// It owns nothing of the FileSystem it wraps, which must outlive it; the
// handles it hands out are that one's. Not thread-safe: the run has one
// thread.

#ifndef DECRYPT_APP_TESTING_FAULTY_FILE_SYSTEM_H_
#define DECRYPT_APP_TESTING_FAULTY_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/file_system.h"

namespace decrypt {

// One fault: which calls fail, after how many, and how.
struct FileFault {
  std::string kind;     // a FileCall's name, or short, occupy, signal, vanish
  std::string file;     // the file's name ("decrypted.txt"); empty: any file
  long after = 0;       // calls of the kind on the file that go through first
  int error = 0;        // the system's own code they fail with (errno, or
                        // GetLastError for Windows' calls that report it);
                        // for "signal", the signal's number
  long at_most = 1000;  // "short": the bytes a write writes at most
};

// A change of the working folder just before the first call of a kind.
struct FolderChange {
  std::string before;        // the kind of call, by its FileCall name
  std::filesystem::path to;  // the folder it changes to
};

class FaultyFileSystem : public FileSystem {
 public:
  // Wraps system with the faults (at most a few) and the folder change.
  FaultyFileSystem(FileSystem& system, std::vector<FileFault> faults,
                   std::optional<FolderChange> change = std::nullopt);

  // What the environment asks for, around system: DECRYPT_FAULT_CALL (the
  // kind), _FILE, _AFTER (0 if unset), _ERRNO (the code) and _AT_MOST (for
  // "short"; 1000 if unset), a second fault by the same names with
  // DECRYPT_FAULT2_, and DECRYPT_CHDIR_AT (a kind) with DECRYPT_CHDIR_TO
  // (a folder). A kind of "none", or none, asks for nothing. Sets error,
  // and returns null, for a kind it does not know.
  static std::unique_ptr<FaultyFileSystem> FromEnvironment(FileSystem& system,
                                                           std::string& error);

  // Whether kind names a kind of fault (a FileCall's name, or a behaviour).
  static bool IsKnownKind(const std::string& kind);

  // --- Every system -------------------------------------------------------

  FileStatus OpenToRead(const std::string& name, Handle& file) override;
  FileStatus Read(Handle file, char* data, std::size_t n,
                  std::size_t& got) override;
  FileStatus ReadAt(Handle file, char* data, std::size_t n, std::uint64_t at,
                    std::size_t& got) override;
  FileStatus Write(Handle file, const char* data, std::size_t n,
                   std::size_t& done) override;
  FileStatus WriteAt(Handle file, const char* data, std::size_t n,
                     std::uint64_t at, std::size_t& done) override;
  FileStatus Truncate(Handle file, std::uint64_t size) override;
  FileStatus Describe(Handle file, FileInfo& info) override;
  FileStatus CreateIn(Handle folder, const std::string& name,
                      Handle& file) override;
  FileStatus RemoveIn(Handle folder, const std::string& name) override;
  FileStatus Close(Handle& file) override;

  // --- POSIX --------------------------------------------------------------

  FileStatus OpenPlace(const std::string& name, Handle& placed) override;
  FileStatus OpenPlaceIn(Handle folder, const std::string& name,
                         Handle& placed) override;
  FileStatus ReachFolder(const std::string& path, Handle& folder,
                         std::string& base, FileInfo& entry,
                         bool& found) override;
  FileStatus DescribeEntry(Handle folder, const std::string& name,
                           FileInfo& info) override;
  FileStatus KeepsItsEntries(Handle folder, bool& keeps) override;
  FileStatus ReachOwnFiles() override;
  FileStatus ReopenOwn(Handle placed, FileAccess access, Handle& file) override;
  FileStatus OpenIn(Handle folder, const std::string& name, FileAccess access,
                    Handle& file) override;
  FileStatus CreateResultIn(Handle folder, const std::string& name,
                            Handle& file) override;
  FileStatus CreateUnnamedIn(Handle folder, Handle& file) override;
  FileStatus LinkIn(Handle file, Handle folder,
                    const std::string& name) override;
  FileStatus GiveOwner(Handle file, std::uint32_t owner,
                       std::uint32_t group) override;
  FileStatus GiveBits(Handle file, std::uint32_t bits) override;
  FileStatus ReadAccessList(Handle file, std::string& list) override;
  FileStatus WriteAccessList(Handle file, const std::string& list) override;
  FileStatus RemoveAccessList(Handle file) override;
  FileStatus RenameIn(Handle folder, const std::string& from,
                      const std::string& to) override;
  FileStatus Duplicate(Handle file, Handle& copy) override;

  // --- Windows ------------------------------------------------------------
  // (Each fails with GetLastError's code, in the system category, as
  // Windows' own calls report it; OpenResult with errno, as the C runtime.)

  FileStatus LinkTarget(const std::string& name, std::string& target) override;
  FileStatus LookUp(const std::string& name, bool& exists,
                    bool& regular) override;
  FileStatus OpenResult(const std::string& name, Handle& file) override;
  FileStatus FinalPath(Handle handle, std::wstring& path) override;
  FileStatus OpenFolder(const std::wstring& path, Handle& folder) override;
  FileStatus FindInFolder(Handle folder, const std::wstring& name,
                          FolderEntry& entry) override;
  FileStatus OpenEntry(const std::wstring& path, Handle& file) override;
  FileStatus Reopen(Handle file, std::uint32_t access, Handle& again) override;
  FileStatus ReadSecurity(Handle file, std::string& descriptor) override;
  FileStatus GiveSecurity(Handle file, const std::string& descriptor) override;
  FileStatus SetAttributes(Handle file, std::uint32_t attributes) override;
  FileStatus RenameInto(Handle file, Handle folder,
                        const std::wstring& name) override;
  FileStatus RemoveOnClose(Handle file) override;

 private:
  // A fault and how many calls of its kind on its file it has seen.
  struct Armed {
    FileFault fault;
    long seen = 0;
  };

  // How the system reports a failure of the call wrapped: errno (POSIX's
  // calls, and those of Windows that stand in for the C runtime's), or
  // Windows' own code (GetLastError).
  enum class Code { kErrno, kWindows };

  // How the calls of the common part that are the system's own rather
  // than the C runtime's (Describe, CreateIn, RemoveIn) report a failure.
  static Code OwnCode();

  // Counts a call of kind on file (a name, as Matches takes it) and returns
  // its fault when one is due: the first of those asked for, its code as
  // the call reports one. Changes the working folder first where asked to
  // before this kind.
  FileStatus Due(FileCall kind, const std::string& file,
                 Code code = Code::kErrno);

  // The wrapped call `call`, of kind on file, unless its fault is due.
  template <typename Call>
  FileStatus Through(FileCall kind, const std::string& file, Call call,
                     Code code = Code::kErrno) {
    FileStatus due = Due(kind, file, code);
    return due.ok() ? call() : due;
  }

  // The same for a call that hands out the handle `made` for name.
  template <typename Call>
  FileStatus Making(FileCall kind, const std::string& name, Handle& made,
                    Call call, Code code = Code::kErrno) {
    FileStatus status = Through(kind, name, call, code);
    if (status.ok()) names_[made] = name;
    return status;
  }

  // The name the handle stands for ("" where unknown).
  std::string NameOf(Handle handle) const;

  // Follows a name given to what stood for `from` (a link): it stands for
  // `to` from now on.
  void Linked(const std::string& from, const std::string& to);

  // Follows a name put in place of another (a rename from `from`,
  // a file name or a handle's name, onto `to` in the same folder): what
  // stood for to is "<to> (deleted)", what stood for from is to.
  void Renamed(const std::string& from, const std::string& to);

  // Follows a name removed: what stood for it is "<name> (deleted)".
  void Removed(const std::string& name);

  // The bytes a write of n bytes on the file may write: n, or fewer where a
  // "short" fault is due.
  std::size_t Shortened(const std::string& file, std::size_t n);

  // Makes the new file `name` in folder first, where an "occupy" fault asks
  // for it on this making of a new file.
  void OccupyIfAsked(Handle folder, const std::string& name);

  // Raises a "signal" fault's signal where one is due now that the new file
  // `name` was made or linked to.
  void SignalIfAsked(const std::string& name);

  // Removes `name` from folder where a "vanish" fault is due on a rename
  // onto it.
  void VanishIfAsked(Handle folder, const std::string& name);

  // The armed faults of this behaviour (short, occupy, signal, vanish)
  // that are on file.
  std::vector<Armed*> Behaviours(const char* kind, const std::string& file);

  FileSystem& system_;                   // the wrapped calls; not owned
  std::vector<Armed> faults_;            // the faults asked for, in order
  std::optional<FolderChange> change_;   // pending until made
  std::map<Handle, std::string> names_;  // what each handle handed out is
  // The name each folder handed out was reached for (ReachFolder's base).
  std::map<Handle, std::string> folders_;
};

// Whether name (a last component) is that of a new file of the run's for
// file: hidden, "." file "." digits, or unnamed, "#" or "#" file; removed
// or not (" (deleted)"). Any hidden or unnamed new file where file is empty.
bool IsNewFileOf(const std::string& name, const std::string& file);

}  // namespace decrypt

#endif  // DECRYPT_APP_TESTING_FAULTY_FILE_SYSTEM_H_
