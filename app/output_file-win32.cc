// OutputFile on Windows: Win32 handles, through the FileSystem given
// (file_system-win32.cc), and a named new file, removed on Ctrl+C and
// SIGTERM (ending_signals-win32.cc), that takes the result's place by a
// rename. See output_file.h.
//
// How no step after the open goes astray. The result is opened by its name
// once (Windows follows a link or a junction there by its own rules); what
// that open reached is then used, never the name again:
//
// - the file's id and volume, and the path Windows gives for it; the folder
//   on that path is opened and held, and must list the file opened under
//   its name (else the path changed in between, and the result is opened
//   again);
// - the older file's attributes and access list, read at the open through a
//   handle closed at once (Windows renames over no file that is held open,
//   and other runs replace it too);
// - the new file is made by a path into the held folder and from then on
//   used through its own handles only: given those attributes and that
//   access list, renamed relative to the held folder (RenameInto, which
//   looks no path up: rename_in_folder.h) and read back;
// - the in-place fallback opens the file at the held folder's path without
//   following a link there, and writes only once that handle shows the file
//   opened (its id).
//
// A junction swapped on the path, or a folder on it renamed, after the open
// can therefore send no step elsewhere: wherever the new file was made, the
// rename puts it in the folder held, and nothing is written to a file not
// known to be the one opened. (The working folder itself cannot be renamed
// while a program runs in it.) Just before the rename the held folder must
// still list a file (not a folder, a link or a junction) under the result's
// name: the one opened, or another run's result put in its place meanwhile;
// unlike the POSIX side, which compares owner, bits and access list, any
// file passes here. Under wine, calls relative to a folder handle go by the
// name the folder had when it was opened, so there a folder renamed
// meanwhile makes the rename fail instead ("cannot replace").

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "app/ending_signals.h"
#include "app/output_file.h"

namespace decrypt {
namespace {

// How often a rename refused because the result is held open is tried,
// and how many milliseconds apart.
constexpr int kRenameAttempts = 10;
constexpr DWORD kRenamePause = 20;

// The attributes that a replaced result keeps, as ReplaceFileW keeps them.
constexpr std::uint32_t kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Whether status failed with Windows' code `code`.
bool IsWindowsError(const FileStatus& status, DWORD code) {
  return status.error() ==
         std::error_code(static_cast<int>(code), std::system_category());
}

// Whether status is a refusal to make a file in a folder that takes none:
// Windows' access denied (or the C runtime's EACCES).
bool AccessDenied(const FileStatus& status) {
  return IsWindowsError(status, ERROR_ACCESS_DENIED) ||
         status.error() == std::error_code(EACCES, std::generic_category());
}

// The words for why a call failed that the run has always given as the C
// runtime's: Windows' codes for the new file's making and the in-place
// opens, told apart as far as the reports need them (a code without an
// errno of its own is an input/output error).
std::string CrtWords(const FileStatus& status) {
  if (status.error().category() != std::system_category()) {
    return status.Reason();
  }
  int error = EIO;
  switch (status.error().value()) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      error = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
      error = EACCES;
      break;
    case ERROR_DISK_FULL:
      error = ENOSPC;
      break;
    default:
      break;
  }
  return std::generic_category().message(error);
}

}  // namespace

struct OutputFile::System {
  // One look at the result by its name, as OutputFile::OpenOnce. The
  // first look also follows a symbolic link there and refuses what is no
  // regular file before anything is opened.
  RunStatus OpenOnce(OutputFile& out, bool& again);

  // Holds the folder of `path`, the path Windows gave for the file opened.
  // Returns false when that folder does not list the file opened under its
  // name (the path changed meanwhile), to look again.
  bool ReachFolder(FileSystem& files, const std::wstring& path);

  // The end of Begin where a new file was made: gives it the older file's
  // attributes and access list, and opens it again to rename it and read
  // it back.
  RunStatus PrepareNewFile(OutputFile& out);

  // The end of Begin where the folder takes no new file: the file opened,
  // found again in the held folder's path without following a link there,
  // opened for writing only once it is known to be that file (its id),
  // through the handle that told.
  RunStatus BeginInPlace(OutputFile& out);

  // The end of Commit where the result is written in place: cuts it to
  // size and closes it, keeping it to read back where it may be read.
  RunStatus CommitInPlace(OutputFile& out);

  std::string target;          // the path opened: the result, or its target
  FileInfo older;              // what the file opened was; kept attributes
  std::string older_list;      // its access list (a security descriptor)
  FileStatus older_list_read;  // why that could not be read, if so
  Handle folder = kNoHandle;   // the folder that holds it
  std::wstring base;           // its name there
  Handle text = kNoHandle;     // where the text goes: new file, or result
  bool in_place = false;       // whether text is the result itself
  bool readable = false;       // in place: whether text may be read
  bool has_new = false;        // whether a new file is not yet in place
  Handle mover = kNoHandle;    // the new file, to rename (Commit)
  Handle reader = kNoHandle;   // the result put in place, to read back
  FileStatus reader_opened;    // why reader could not be opened, if so
};

OutputFile::OutputFile(FileSystem& files, std::string name)
    : files_(files),
      name_(std::move(name)),
      system_(std::make_unique<System>()) {}

OutputFile::~OutputFile() {
  System& s = *system_;
  ForgetNewFile();
  if (s.has_new) {
    files_.RemoveOnClose(s.mover != kNoHandle ? s.mover : s.text);
  }
  for (Handle* h : {&s.text, &s.mover, &s.reader, &s.folder}) files_.Close(*h);
}

RunStatus OutputFile::OpenOnce(bool& again) {
  return system_->OpenOnce(*this, again);
}

RunStatus OutputFile::System::OpenOnce(OutputFile& out, bool& again) {
  FileSystem& files = out.files_;
  again = false;
  if (target.empty()) {
    if (!files.LinkTarget(out.name_, target).ok()) target = out.name_;
    bool exists = false;
    bool regular = false;
    if (files.LookUp(target, exists, regular).ok() && exists && !regular) {
      return out.Failed("cannot open", "not a regular file");
    }
  }
  Handle opened = kNoHandle;
  if (const FileStatus open = files.OpenResult(target, opened); !open.ok()) {
    return out.Failed("cannot open", open);
  }
  FileStatus described = files.Describe(opened, older);
  if (described.ok() && !older.regular) {
    files.Close(opened);
    return out.Failed("cannot open", "not a regular file");
  }
  std::wstring path;
  const FileStatus final_path = files.FinalPath(opened, path);
  if (described.ok()) {
    older.attributes &= kKept;
    // Read at the open, through a handle closed at once: Windows renames
    // over no file that is held open, and other runs replace it too.
    older_list_read = files.ReadSecurity(opened, older_list);
  }
  files.Close(opened);
  if (!described.ok()) return out.Failed("cannot open", described);
  if (!final_path.ok()) return out.Failed("cannot open", final_path);
  again = !ReachFolder(files, path);
  return {};
}

bool OutputFile::System::ReachFolder(FileSystem& files,
                                     const std::wstring& path) {
  files.Close(folder);
  const std::size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return false;
  base = path.substr(slash + 1);
  FileInfo held;
  if (!files.OpenFolder(path.substr(0, slash), folder).ok() ||
      !files.Describe(folder, held).ok()) {
    return false;  // that folder is gone or changed: look again
  }
  FolderEntry entry;
  return files.FindInFolder(folder, base, entry).ok() &&
         held.device == older.device && entry.found && entry.id == older.id;
}

RunStatus OutputFile::Begin() {
  System& s = *system_;
  std::string name;
  const FileStatus made = CreateNamedNewFile(s.folder, s.target, name, s.text);
  if (made.ok()) {
    s.has_new = true;
    text_ = s.text;
    return s.PrepareNewFile(*this);
  }
  if (!AccessDenied(made)) return Failed("cannot write", CrtWords(made));
  return s.BeginInPlace(*this);
}

RunStatus OutputFile::System::PrepareNewFile(OutputFile& out) {
  FileSystem& files = out.files_;
  // The attributes that ReplaceFileW would keep.
  if (older.attributes != 0) {
    const FileStatus given = files.SetAttributes(text, older.attributes);
    if (!given.ok()) return out.Failed("cannot keep the attributes of", given);
  }
  // The new file's handles for the rest, opened before it takes the older
  // one's access list, which may not let this run open it again: one that
  // only deletes, to rename it (and remove it), and one that only reads, to
  // read the result back (the one written through may delete, which would
  // make the C runtime's opens of the result in other runs fail, as they
  // do not share deleting).
  if (const FileStatus opened = files.Reopen(text, DELETE, mover);
      !opened.ok()) {
    return out.Failed("cannot replace", opened);
  }
  RemoveOnEndingSignals(folder, "", mover);
  reader_opened = files.Reopen(text, GENERIC_READ, reader);
  // The access list that ReplaceFileW would keep.
  if (!older_list_read.ok()) {
    return out.Failed("cannot keep the access list of", older_list_read);
  }
  if (const FileStatus given = files.GiveSecurity(text, older_list);
      !given.ok()) {
    return out.Failed("cannot keep the access list of", given);
  }
  return {};
}

RunStatus OutputFile::System::BeginInPlace(OutputFile& out) {
  FileSystem& files = out.files_;
  std::wstring path;
  if (const FileStatus got = files.FinalPath(folder, path); !got.ok()) {
    return out.Failed("cannot open", CrtWords(got));
  }
  Handle found = kNoHandle;
  if (const FileStatus opened = files.OpenEntry(path + L"\\" + base, found);
      !opened.ok()) {
    return out.Failed("cannot open", CrtWords(opened));
  }
  FileInfo info;
  if (!files.Describe(found, info).ok() || !info.regular ||
      info.device != older.device || info.id != older.id) {
    files.Close(found);
    return out.Failed("cannot replace", kNoLongerTheFileOpened);
  }
  FileStatus opened = files.Reopen(found, GENERIC_READ | GENERIC_WRITE, text);
  readable = opened.ok();
  if (!readable) opened = files.Reopen(found, GENERIC_WRITE, text);
  files.Close(found);
  if (!opened.ok()) return out.Failed("cannot open", CrtWords(opened));
  in_place = true;
  out.text_ = text;
  return {};
}

RunStatus OutputFile::Commit() {
  System& s = *system_;
  if (s.in_place) return s.CommitInPlace(*this);
  // The handle written through is closed first, so that a failure only
  // closing reports stops the rename.
  text_ = kNoHandle;
  if (const FileStatus closed = files_.Close(s.text); !closed.ok()) {
    return Failed("cannot write", closed);
  }
  // Windows renames over no file that is held open, as another run holds
  // the result while it opens it or reads it back: a refused rename is
  // tried again a few times, a moment apart, before the run gives up.
  FileStatus renamed;
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    if (attempt > 0) Sleep(kRenamePause);
    // The name must still hold a file: the one opened, or another run's
    // result put in its place meanwhile.
    FolderEntry entry;
    if (!files_.FindInFolder(s.folder, s.base, entry).ok() || !entry.found ||
        (entry.attributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return Failed("cannot replace", kNoLongerTheFileOpened);
    }
    ForgetNewFile();  // the handler removes nothing from here on
    renamed = files_.RenameInto(s.mover, s.folder, s.base);
    if (renamed.ok()) break;
    RemoveOnEndingSignals(s.folder, "", s.mover);
    if (!IsWindowsError(renamed, ERROR_ACCESS_DENIED) &&
        !IsWindowsError(renamed, ERROR_SHARING_VIOLATION)) {
      break;
    }
  }
  if (!renamed.ok()) return Failed("cannot replace", renamed);
  s.has_new = false;
  files_.Close(s.mover);
  if (!s.reader_opened.ok()) {
    return Failed("cannot read back", CrtWords(s.reader_opened));
  }
  read_back_ = s.reader;
  return {};
}

RunStatus OutputFile::System::CommitInPlace(OutputFile& out) {
  FileSystem& files = out.files_;
  if (const FileStatus cut = files.Truncate(text, out.written_); !cut.ok()) {
    return out.Failed("cannot truncate", cut);
  }
  // A handle of its own to read the result back, where it may be read.
  if (readable && files.Reopen(text, GENERIC_READ, reader).ok()) {
    out.read_back_ = reader;
  }
  out.text_ = kNoHandle;
  if (const FileStatus closed = files.Close(text); !closed.ok()) {
    return out.Failed("cannot write", closed);
  }
  return {};
}

}  // namespace decrypt
