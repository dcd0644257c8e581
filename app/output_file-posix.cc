// OutputFile on POSIX systems: an unnamed new file where Linux offers one
// (O_TMPFILE) and a named one removed on interrupts elsewhere. See
// output_file.h.
//
// The result's path is looked up by name once, by the open that the kernel's
// link rules apply to. From then on the run works through handles alone:
// the folder that holds the file opened, reached by FileSystem::ReachFolder
// without following a path string again and confirmed to hold that very
// file, and the files' own handles. The new file is made, named, checked,
// renamed and removed in that folder by the *at calls, so that a link or
// folder on the way that someone swaps meanwhile cannot send any of these
// steps elsewhere.

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <system_error>

#include "app/ending_signals.h"
#include "app/file_system.h"
#include "app/new_file_name.h"
#include "app/output_file.h"
#include "app/sticky_folder.h"

namespace decrypt {
namespace {

// Whether a and b describe the same file.
bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.id == b.id;
}

// Whether the entry `base` of the folder held as folder is, itself and not
// through a link, the file that `file` describes.
bool EntryIs(FileSystem& files, Handle folder, const std::string& base,
             const FileInfo& file) {
  FileInfo now;
  return files.DescribeEntry(folder, base, now).ok() && now.regular &&
         SameFile(now, file);
}

// Opens again, for access, the regular file that `file` describes, held as
// placed (opened without access where the system can) and found as the
// entry `base` of the folder held as folder. Through /proc the very file
// held is opened, whatever its name leads to by now, with the full check
// of the runner's rights. Where /proc is missing (a chroot without it,
// systems other than Linux) it is opened by its entry, never through a
// link, and refused (ESTALE) when that entry has come to be another file
// meanwhile (changed is then set). What that gives up: whatever was put at
// the entry in that instant, a pipe or a device too, is opened
// (non-blocking, and neither read nor written) before it is refused.
FileStatus Reopen(FileSystem& files, Handle placed, Handle folder,
                  const std::string& base, const FileInfo& file,
                  FileAccess access, Handle& opened, bool& changed) {
  changed = false;
  const FileStatus own = files.ReopenOwn(placed, access, opened);
  if (own.ok() || !own.Is(std::errc::no_such_file_or_directory)) return own;
  const FileStatus by_entry = files.OpenIn(folder, base, access, opened);
  if (!by_entry.ok()) return by_entry;
  FileInfo now;
  if (!files.Describe(opened, now).ok() || !now.regular ||
      !SameFile(now, file)) {
    files.Close(opened);
    changed = true;
    return FileStatus::Errno(FileCall::kOpen, ESTALE);
  }
  return {};
}

// Copies the bytes of the file held as from, from its start, to the file
// held as to, from its start.
FileStatus CopyWhole(FileSystem& files, Handle from, Handle to) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  char block[kBlock];
  for (std::uint64_t at = 0;;) {
    std::size_t got = 0;
    const FileStatus read = files.ReadAt(from, block, kBlock, at, got);
    if (!read.ok() || got == 0) return read;
    for (std::size_t put = 0; put < got;) {
      std::size_t done = 0;
      const FileStatus wrote =
          files.WriteAt(to, block + put, got - put, at, done);
      if (!wrote.ok()) return wrote;
      put += done;
      at += done;
    }
  }
}

// How the new result is written.
enum class Way {
  kUnnamed,  // an unnamed new file, linked in at the end (Linux)
  kNamed,    // a named new file, renamed over the result
  kInPlace,  // the result itself, cut to size at the end
};

}  // namespace

struct OutputFile::System {
  explicit System(OutputFile& out) : out(out), files(out.files_) {}

  // The end of an open where the name led to a file: checks that it is a
  // regular one, reaches the folder that holds it and opens it for
  // writing. Sets again when that folder no longer shows it (the path
  // changed meanwhile), to look again.
  RunStatus OpenExisting(bool& again);

  // The end of an open where the name led nowhere: makes the file where it
  // leads. Sets again when something was put there meanwhile.
  RunStatus CreateMissing(bool& again);

  // Reads the access list of the result opened.
  RunStatus ReadOlderAccessList();

  // Gives the new file the owner and group of the older result, both where
  // the runner may, the group alone where only that is allowed, then the
  // older result's access list, or none where it had none (whatever the
  // new file inherited from its folder's default list), then its bits,
  // less the set-user-ID and set-group-ID bits when the owner or the group
  // could not be kept. The list goes first: while a file has one, its
  // mode's group bits are the list's mask.
  RunStatus KeepOwnerAndMode();

  // Whether the file now at the result's entry may be replaced in place of
  // the older one it took the place of (as another run's result does): a
  // regular file that this runner may open for writing, with the older
  // one's owner, group, bits and access list, so that replacing it gives
  // no one more and takes nothing from anyone. The entry itself is looked
  // at, not followed, so that the file looked at is the one there, even
  // while other runs put theirs in place.
  bool IsLikeTheOlder();

  // The end of Commit where the result is written in place: cuts it to
  // size and closes it, keeping it to read back where it may be read.
  RunStatus CommitInPlace();

  // The end of Commit where the folder refused the rename: copies the new
  // file into the result, then as CommitInPlace.
  RunStatus CopyInPlace();

  OutputFile& out;            // whose files these are
  FileSystem& files;          // out's calls
  bool started = false;       // whether Open looked once already
  Handle placed = kNoHandle;  // the result as opened by name
  Handle folder = kNoHandle;  // the folder that holds it
  std::string base;           // its name there
  Handle target = kNoHandle;  // the result, open until it is replaced
  bool readable = false;      // whether target may be read too
  FileInfo older;             // the result as Open found it
  std::string access_list;    // its POSIX access list; empty for none
  Way way = Way::kInPlace;    // how the text is written
  Handle made = kNoHandle;    // the new file, until Commit closes it
  std::string new_name;       // the named new file in folder, if any
};

OutputFile::OutputFile(FileSystem& files, std::string name)
    : files_(files),
      name_(std::move(name)),
      system_(std::make_unique<System>(*this)) {}

OutputFile::~OutputFile() {
  System& s = *system_;
  files_.Close(s.made);
  files_.Close(s.target);
  files_.Close(read_back_);
  if (!s.new_name.empty()) {
    const EndingSignalsHeld held;
    files_.RemoveIn(s.folder, s.new_name);
    ForgetNewFile();
  }
  files_.Close(s.placed);
  files_.Close(s.folder);
}

RunStatus OutputFile::OpenOnce(bool& again) {
  System& s = *system_;
  if (!s.started) {
    // Past a file size limit a write fails with EFBIG, which is reported,
    // instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    s.started = true;
  }
  // Opened by its name: the kernel follows a link there by its own rules.
  const FileStatus opened = files_.OpenPlace(name_, s.placed);
  if (opened.ok()) return s.OpenExisting(again);
  if (!opened.Is(std::errc::no_such_file_or_directory)) {
    return Failed("cannot open", opened);
  }
  return s.CreateMissing(again);
}

RunStatus OutputFile::System::OpenExisting(bool& again) {
  if (!files.Describe(placed, older).ok() || !older.regular) {
    return out.Failed("cannot open", "not a regular file");
  }
  // The folder that holds the file opened, which must show it under its
  // name: else the path was changed in between (as another run's result
  // put in place does), and it is opened again.
  files.Close(folder);
  FileInfo entry;
  bool found = false;
  if (!files.ReachFolder(out.name_, folder, base, entry, found).ok() ||
      !found || !entry.regular || !SameFile(entry, older)) {
    files.Close(placed);
    again = true;
    return {};
  }
  // Another's file planted in a shared sticky folder: refused as the
  // kernel refuses an open that may create it there.
  FileInfo held;
  if (files.Describe(folder, held).ok() && (held.mode & S_ISVTX) != 0 &&
      StickyFolderRefuses(ProtectedRegularLevel(), held, older, geteuid())) {
    return out.Failed("cannot open",
                      FileStatus::Errno(FileCall::kOpen, EACCES));
  }
  // For reading too where allowed, to read the result back if it is
  // written in place.
  bool changed = false;
  FileStatus reopened = Reopen(files, placed, folder, base, older,
                               FileAccess::kReadWrite, target, changed);
  readable = reopened.ok();
  if (reopened.Is(std::errc::permission_denied)) {
    reopened = Reopen(files, placed, folder, base, older, FileAccess::kWrite,
                      target, changed);
  }
  if (changed) {
    files.Close(placed);
    again = true;
    return {};
  }
  if (!reopened.ok()) return out.Failed("cannot open", reopened);
  return ReadOlderAccessList();
}

RunStatus OutputFile::System::CreateMissing(bool& again) {
  // Made where the name leads, a link's missing target included, as an open
  // that creates it would; only a regular file can come of an exclusive
  // create, which refuses whatever is there by now (then it is looked for
  // again).
  files.Close(folder);
  FileInfo entry;
  bool found = false;
  const FileStatus reached =
      files.ReachFolder(out.name_, folder, base, entry, found);
  if (!reached.ok()) return out.Failed("cannot open", reached);
  const FileStatus made_it = files.CreateResultIn(folder, base, target);
  if (made_it.Is(std::errc::file_exists)) {
    again = true;
    return {};
  }
  if (!made_it.ok()) return out.Failed("cannot open", made_it);
  const FileStatus described = files.Describe(target, older);
  if (!described.ok()) return out.Failed("cannot open", described);
  readable = true;
  // The kernel's link rules decide, as for an open by name that creates the
  // file: the name must lead to the file made. Else it is removed again.
  const FileStatus opened = files.OpenPlace(out.name_, placed);
  FileInfo reached_file;
  if (!opened.ok() || !files.Describe(placed, reached_file).ok() ||
      !SameFile(reached_file, older)) {
    if (EntryIs(files, folder, base, older)) files.RemoveIn(folder, base);
    return opened.ok() ? out.Failed("cannot replace", kNoLongerTheFileOpened)
                       : out.Failed("cannot open", opened);
  }
  return ReadOlderAccessList();
}

RunStatus OutputFile::System::ReadOlderAccessList() {
  const FileStatus read = files.ReadAccessList(target, access_list);
  if (!read.ok()) return out.Failed("cannot open", read);
  return {};
}

RunStatus OutputFile::Begin() {
  System& s = *system_;
  // A folder whose entries can be neither renamed nor removed (append-only,
  // immutable) would keep any new file's name for good: the result is
  // written in place there, before any name is made.
  bool keeps = false;
  if (files_.KeepsItsEntries(s.folder, keeps).ok() && keeps) {
    s.way = Way::kInPlace;
    text_ = s.target;
    return {};
  }
  // An unnamed file is given its name through /proc, which a chroot may
  // lack.
  if (files_.ReachOwnFiles().ok() &&
      files_.CreateUnnamedIn(s.folder, s.made).ok()) {
    s.way = Way::kUnnamed;
    text_ = s.made;
    return {};
  }
  // No unnamed files here, or none in this file system.
  const FileStatus named =
      CreateNamedNewFile(s.folder, s.base, s.new_name, s.made);
  if (named.ok()) {
    s.way = Way::kNamed;
    text_ = s.made;
    return {};
  }
  if (!NotPermitted(named) && !named.Is(std::errc::read_only_file_system)) {
    return Failed("cannot write", named);  // a full disk, say
  }
  // The folder takes no new file, but the result itself is writable.
  s.way = Way::kInPlace;
  text_ = s.target;
  return {};
}

RunStatus OutputFile::System::KeepOwnerAndMode() {
  FileInfo now;
  const FileStatus described = files.Describe(made, now);
  if (!described.ok()) return out.Failed("cannot keep the owner of", described);
  bool kept = now.owner == older.owner && now.group == older.group;
  if (!kept) {
    const FileStatus both = files.GiveOwner(made, older.owner, older.group);
    kept = both.ok();
    if (!kept && !MayNotGive(both)) {
      return out.Failed("cannot keep the owner of", both);
    }
    // Else the group alone, where the runner belongs to it.
    if (!kept && now.group != older.group) {
      const FileStatus group = files.GiveOwner(made, kSameId, older.group);
      if (!group.ok() && !MayNotGive(group)) {
        return out.Failed("cannot keep the owner of", group);
      }
    }
  }
  const FileStatus listed = access_list.empty()
                                ? files.RemoveAccessList(made)
                                : files.WriteAccessList(made, access_list);
  if (!listed.ok()) return out.Failed("cannot keep the access list of", listed);
  std::uint32_t bits = older.mode & 07777;
  if (!kept) bits &= ~static_cast<std::uint32_t>(S_ISUID | S_ISGID);
  const FileStatus given = files.GiveBits(made, bits);
  if (!given.ok()) {
    return out.Failed("cannot set the permission bits of", given);
  }
  return {};
}

bool OutputFile::System::IsLikeTheOlder() {
  Handle now_placed = kNoHandle;
  if (!files.OpenPlaceIn(folder, base, now_placed).ok()) return false;
  FileInfo now;
  bool like = files.Describe(now_placed, now).ok() && now.regular &&
              now.owner == older.owner && now.group == older.group &&
              now.mode == older.mode;
  Handle opened = kNoHandle;
  bool changed = false;
  like = like && Reopen(files, now_placed, folder, base, now,
                        FileAccess::kWrite, opened, changed)
                     .ok();
  files.Close(now_placed);
  std::string list;
  like = like && files.ReadAccessList(opened, list).ok() && list == access_list;
  files.Close(opened);
  return like;
}

RunStatus OutputFile::Commit() {
  System& s = *system_;
  if (s.way == Way::kInPlace) return s.CommitInPlace();
  // Only now: a write by a runner without the privilege to keep them takes
  // the set-user-ID and set-group-ID bits away.
  if (RunStatus kept = s.KeepOwnerAndMode(); !kept.ok()) return kept;
  // The new file stays open for reading back; the handle it was written
  // through is closed, so that a failure that only closing reports (as on
  // a network file system) stops the rename.
  const FileStatus copied = files_.Duplicate(s.made, read_back_);
  if (!copied.ok()) return Failed("cannot write", copied);
  const FileStatus closed = files_.Close(s.made);
  if (!closed.ok()) return Failed("cannot write", closed);
  bool refused = false;
  {
    // From here to the rename no signal may leave a name behind.
    const EndingSignalsHeld held;
    if (s.way == Way::kUnnamed) {
      const FileStatus linked =
          WithNewName(s.base, s.new_name, [&](const std::string& fresh) {
            return files_.LinkIn(read_back_, s.folder, fresh);
          });
      if (!linked.ok()) return Failed("cannot replace", linked);
    }
    if (!EntryIs(files_, s.folder, s.base, s.older) && !s.IsLikeTheOlder()) {
      return Failed("cannot replace", kNoLongerTheFileOpened);
    }
    const FileStatus renamed = files_.RenameIn(s.folder, s.new_name, s.base);
    if (!renamed.ok()) {
      if (!NotPermitted(renamed)) return Failed("cannot replace", renamed);
      refused = true;
      files_.RemoveIn(s.folder, s.new_name);
    }
    s.new_name.clear();
    ForgetNewFile();
  }
  if (refused) return s.CopyInPlace();
  const FileStatus closed_older = files_.Close(s.target);
  if (!closed_older.ok()) return Failed("cannot write", closed_older);
  return {};
}

RunStatus OutputFile::System::CommitInPlace() {
  const FileStatus cut = files.Truncate(target, out.written_);
  if (!cut.ok()) return out.Failed("cannot truncate", cut);
  out.text_ = kNoHandle;
  if (readable) {
    const FileStatus copied = files.Duplicate(target, out.read_back_);
    if (!copied.ok()) return out.Failed("cannot write", copied);
  }
  const FileStatus closed = files.Close(target);
  if (!closed.ok()) return out.Failed("cannot write", closed);
  return {};
}

RunStatus OutputFile::System::CopyInPlace() {
  const FileStatus copied = CopyWhole(files, out.read_back_, target);
  if (!copied.ok()) return out.Failed("cannot write", copied);
  // What is read back is the new file, which holds the same bytes.
  readable = false;
  return CommitInPlace();
}

}  // namespace decrypt
