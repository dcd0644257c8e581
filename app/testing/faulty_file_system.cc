#include "app/testing/faulty_file_system.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>

namespace decrypt {

namespace {

// What names a file no longer has, as /proc shows it.
constexpr char kDeleted[] = " (deleted)";

// The behaviours that are no failure.
constexpr const char* kBehaviours[] = {"short", "occupy", "signal", "vanish"};

// What an "occupy" fault leaves in the file it makes.
constexpr char kOccupied[] = "not the program's";

// Whether text ends with tail.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The last component of a name, after its last slash (or backslash).
std::string LastOf(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Whether fault f is on the file that name (a path, or a handle's name)
// stands for.
bool Matches(const FileFault& f, const std::string& name) {
  if (f.file.empty()) return true;
  const std::string last = LastOf(name);
  if (last == f.file) return true;
  // A replaced older file, "<name> (deleted)", has no new file.
  return !EndsWith(f.file, kDeleted) && IsNewFileOf(last, f.file);
}

// A name as the narrow names the faults give.
std::string Narrow(const std::wstring& name) {
  return std::filesystem::path(name).string();
}

// Whether the calls of the common part that are Windows' own rather than
// the C runtime's (Describe, CreateIn, RemoveIn) report Windows' own code
// (GetLastError) here.
#ifdef _WIN32
constexpr bool kOwnCallsReportWindowsCodes = true;
#else
constexpr bool kOwnCallsReportWindowsCodes = false;
#endif

// The number in the environment variable `name`, or fallback when unset.
long NumberFrom(const std::string& name, long fallback) {
  const char* text = std::getenv(name.c_str());
  return text == nullptr ? fallback : std::strtol(text, nullptr, 10);
}

// The environment variable `name`, or "" when unset.
std::string TextFrom(const std::string& name) {
  const char* text = std::getenv(name.c_str());
  return text == nullptr ? "" : text;
}

}  // namespace

bool IsNewFileOf(const std::string& name, const std::string& file) {
  std::string bare = name;
  if (EndsWith(bare, kDeleted)) bare.resize(bare.size() - strlen(kDeleted));
  if (!bare.empty() && bare[0] == '#') {
    return file.empty() || bare.size() == 1 || bare.compare(1, -1, file) == 0;
  }
  if (bare.size() < 3 || bare[0] != '.') return false;
  const std::size_t dot = bare.find_last_of('.');
  if (dot == 0 || dot + 1 == bare.size() ||
      bare.find_first_not_of("0123456789", dot + 1) != std::string::npos) {
    return false;
  }
  return file.empty()
             ? dot > 1
             : bare.compare(1, dot - 1, file) == 0 && dot - 1 == file.size();
}

FaultyFileSystem::FaultyFileSystem(FileSystem& system,
                                   std::vector<FileFault> faults,
                                   std::optional<FolderChange> change)
    : system_(system), change_(std::move(change)) {
  std::transform(faults.begin(), faults.end(), std::back_inserter(faults_),
                 [](FileFault& f) { return Armed{std::move(f)}; });
}

bool FaultyFileSystem::IsKnownKind(const std::string& kind) {
  if (std::any_of(std::begin(kBehaviours), std::end(kBehaviours),
                  [&kind](const char* b) { return kind == b; })) {
    return true;
  }
  for (int k = 0; k <= static_cast<int>(FileCall::kDuplicate); ++k) {
    if (kind == FileCallName(static_cast<FileCall>(k))) return true;
  }
  return false;
}

std::unique_ptr<FaultyFileSystem> FaultyFileSystem::FromEnvironment(
    FileSystem& system, std::string& error) {
  std::vector<FileFault> faults;
  for (const std::string prefix : {"DECRYPT_FAULT_", "DECRYPT_FAULT2_"}) {
    FileFault f;
    f.kind = TextFrom(prefix + "CALL");
    if (f.kind.empty() || f.kind == "none") continue;
    if (!IsKnownKind(f.kind)) {
      error = prefix + "CALL: no kind of call is named \"" + f.kind + "\"";
      return nullptr;
    }
    f.file = TextFrom(prefix + "FILE");
    f.after = NumberFrom(prefix + "AFTER", 0);
    f.error = static_cast<int>(NumberFrom(prefix + "ERRNO", 0));
    f.at_most = NumberFrom(prefix + "AT_MOST", 1000);
    faults.push_back(std::move(f));
  }
  std::optional<FolderChange> change;
  const std::string before = TextFrom("DECRYPT_CHDIR_AT");
  if (!before.empty()) {
    if (!IsKnownKind(before)) {
      error = "DECRYPT_CHDIR_AT: no kind of call is named \"" + before + "\"";
      return nullptr;
    }
    change = FolderChange{before, TextFrom("DECRYPT_CHDIR_TO")};
  }
  return std::make_unique<FaultyFileSystem>(system, std::move(faults),
                                            std::move(change));
}

FileStatus FaultyFileSystem::Due(FileCall kind, const std::string& file,
                                 Code code) {
  const char* name = FileCallName(kind);
  if (change_ && change_->before == name) {
    std::error_code ignored;  // the test sees where the run went
    std::filesystem::current_path(change_->to, ignored);
    change_.reset();
  }
  for (Armed& armed : faults_) {
    if (armed.fault.kind == name && Matches(armed.fault, file) &&
        armed.seen++ >= armed.fault.after) {
      return {kind, std::error_code(armed.fault.error,
                                    code == Code::kWindows
                                        ? std::system_category()
                                        : std::generic_category())};
    }
  }
  return {};
}

FaultyFileSystem::Code FaultyFileSystem::OwnCode() {
  return kOwnCallsReportWindowsCodes ? Code::kWindows : Code::kErrno;
}

std::string FaultyFileSystem::NameOf(Handle handle) const {
  const auto known = names_.find(handle);
  return known == names_.end() ? "" : known->second;
}

void FaultyFileSystem::Linked(const std::string& from, const std::string& to) {
  for (auto& [handle, name] : names_) {
    if (name == from) name = to;
  }
}

void FaultyFileSystem::Renamed(const std::string& from, const std::string& to) {
  const std::string from_last = LastOf(from);
  const std::string to_last = LastOf(to);
  for (auto& [handle, name] : names_) {
    const std::string last = LastOf(name);
    if (last == to_last) {
      name += kDeleted;
    } else if (last == from_last) {
      name = to_last;
    }
  }
}

void FaultyFileSystem::Removed(const std::string& name) {
  const std::string removed = LastOf(name);
  for (auto& [handle, held] : names_) {
    if (LastOf(held) == removed) held += kDeleted;
  }
}

std::vector<FaultyFileSystem::Armed*> FaultyFileSystem::Behaviours(
    const char* kind, const std::string& file) {
  std::vector<Armed*> on_file;
  for (Armed& armed : faults_) {
    if (armed.fault.kind == kind && Matches(armed.fault, file)) {
      on_file.push_back(&armed);
    }
  }
  return on_file;
}

std::size_t FaultyFileSystem::Shortened(const std::string& file,
                                        std::size_t n) {
  for (Armed* armed : Behaviours("short", file)) {
    const auto at_most = static_cast<std::size_t>(armed->fault.at_most);
    if (armed->seen++ >= armed->fault.after && n > at_most) return at_most;
  }
  return n;
}

void FaultyFileSystem::OccupyIfAsked(Handle folder, const std::string& name) {
  for (Armed* armed : Behaviours("occupy", name)) {
    if (armed->seen++ != armed->fault.after) continue;
    Handle made = kNoHandle;
    if (!system_.CreateIn(folder, name, made).ok()) continue;
    std::size_t done = 0;
    for (std::size_t at = 0; at < strlen(kOccupied); at += done) {
      if (!system_.Write(made, kOccupied + at, strlen(kOccupied) - at, done)
               .ok()) {
        break;
      }
    }
    system_.Close(made);
  }
}

void FaultyFileSystem::SignalIfAsked(const std::string& name) {
  if (!IsNewFileOf(LastOf(name), "") || LastOf(name)[0] == '#') return;
  for (Armed* armed : Behaviours("signal", name)) {
    if (armed->seen++ == armed->fault.after) std::raise(armed->fault.error);
  }
}

void FaultyFileSystem::VanishIfAsked(Handle folder, const std::string& name) {
  for (Armed* armed : Behaviours("vanish", name)) {
    if (armed->seen++ >= armed->fault.after) system_.RemoveIn(folder, name);
  }
}

// --- Every system ---------------------------------------------------------

FileStatus FaultyFileSystem::OpenToRead(const std::string& name, Handle& file) {
  return Making(FileCall::kOpen, name, file,
                [&] { return system_.OpenToRead(name, file); });
}

FileStatus FaultyFileSystem::Read(Handle file, char* data, std::size_t n,
                                  std::size_t& got) {
  return Through(FileCall::kRead, NameOf(file),
                 [&] { return system_.Read(file, data, n, got); });
}

FileStatus FaultyFileSystem::ReadAt(Handle file, char* data, std::size_t n,
                                    std::uint64_t at, std::size_t& got) {
  const std::string name = NameOf(file);
#ifdef _WIN32
  // Windows places the file's offset first.
  if (FileStatus due = Due(FileCall::kSeek, name); !due.ok()) return due;
#endif
  return Through(FileCall::kRead, name,
                 [&] { return system_.ReadAt(file, data, n, at, got); });
}

FileStatus FaultyFileSystem::Write(Handle file, const char* data, std::size_t n,
                                   std::size_t& done) {
  const std::string name = NameOf(file);
  return Through(FileCall::kWrite, name, [&] {
    return system_.Write(file, data, Shortened(name, n), done);
  });
}

FileStatus FaultyFileSystem::WriteAt(Handle file, const char* data,
                                     std::size_t n, std::uint64_t at,
                                     std::size_t& done) {
  const std::string name = NameOf(file);
#ifdef _WIN32
  // Windows places the file's offset first.
  if (FileStatus due = Due(FileCall::kSeek, name); !due.ok()) return due;
#endif
  return Through(FileCall::kWrite, name, [&] {
    return system_.WriteAt(file, data, Shortened(name, n), at, done);
  });
}

FileStatus FaultyFileSystem::Truncate(Handle file, std::uint64_t size) {
  return Through(FileCall::kTruncate, NameOf(file),
                 [&] { return system_.Truncate(file, size); });
}

FileStatus FaultyFileSystem::Describe(Handle file, FileInfo& info) {
  return Through(
      FileCall::kStat, NameOf(file),
      [&] { return system_.Describe(file, info); }, OwnCode());
}

FileStatus FaultyFileSystem::CreateIn(Handle folder, const std::string& name,
                                      Handle& file) {
  // Making a new file, or (exclusively) the missing result itself, an open.
  const bool new_file = IsNewFileOf(LastOf(name), "");
  if (new_file) OccupyIfAsked(folder, name);
  const FileStatus status = Making(
      new_file ? FileCall::kCreate : FileCall::kOpen, name, file,
      [&] { return system_.CreateIn(folder, name, file); }, OwnCode());
  if (status.ok()) SignalIfAsked(name);
  return status;
}

FileStatus FaultyFileSystem::RemoveIn(Handle folder, const std::string& name) {
  const FileStatus status = Through(
      FileCall::kRemove, name, [&] { return system_.RemoveIn(folder, name); },
      OwnCode());
  if (status.ok()) Removed(name);
  return status;
}

FileStatus FaultyFileSystem::Close(Handle& file) {
  if (file == kNoHandle) return system_.Close(file);
  const Handle closing = file;
  const FileStatus due = Due(FileCall::kClose, NameOf(file));
  const FileStatus status = system_.Close(file);  // closed all the same
  names_.erase(closing);
  folders_.erase(closing);
  return due.ok() ? status : due;
}

// --- POSIX ----------------------------------------------------------------

FileStatus FaultyFileSystem::OpenPlace(const std::string& name,
                                       Handle& placed) {
  return Making(FileCall::kOpen, name, placed,
                [&] { return system_.OpenPlace(name, placed); });
}

FileStatus FaultyFileSystem::OpenPlaceIn(Handle folder, const std::string& name,
                                         Handle& placed) {
  return Making(FileCall::kOpen, name, placed,
                [&] { return system_.OpenPlaceIn(folder, name, placed); });
}

FileStatus FaultyFileSystem::ReachFolder(const std::string& path,
                                         Handle& folder, std::string& base,
                                         FileInfo& entry, bool& found) {
  const FileStatus status = Through(FileCall::kFolder, path, [&] {
    return system_.ReachFolder(path, folder, base, entry, found);
  });
  if (status.ok()) folders_[folder] = base;
  return status;
}

FileStatus FaultyFileSystem::DescribeEntry(Handle folder,
                                           const std::string& name,
                                           FileInfo& info) {
  return Through(FileCall::kStat, name,
                 [&] { return system_.DescribeEntry(folder, name, info); });
}

FileStatus FaultyFileSystem::KeepsItsEntries(Handle folder, bool& keeps) {
  return Through(FileCall::kStat, NameOf(folder),
                 [&] { return system_.KeepsItsEntries(folder, keeps); });
}

FileStatus FaultyFileSystem::ReachOwnFiles() {
  return Through(FileCall::kOwnFiles, "",
                 [&] { return system_.ReachOwnFiles(); });
}

FileStatus FaultyFileSystem::ReopenOwn(Handle placed, FileAccess access,
                                       Handle& file) {
  return Making(FileCall::kOwnFiles, NameOf(placed), file,
                [&] { return system_.ReopenOwn(placed, access, file); });
}

FileStatus FaultyFileSystem::OpenIn(Handle folder, const std::string& name,
                                    FileAccess access, Handle& file) {
  return Making(FileCall::kOpen, name, file,
                [&] { return system_.OpenIn(folder, name, access, file); });
}

FileStatus FaultyFileSystem::CreateResultIn(Handle folder,
                                            const std::string& name,
                                            Handle& file) {
  // Making the missing result is an open of it.
  return Making(FileCall::kOpen, name, file,
                [&] { return system_.CreateResultIn(folder, name, file); });
}

FileStatus FaultyFileSystem::CreateUnnamedIn(Handle folder, Handle& file) {
  std::string name = "#";  // unnamed, in the folder reached for a name
  const auto reached = folders_.find(folder);
  if (reached != folders_.end()) name += reached->second;
  // Fails as the making of an unnamed file, or of any new file.
  if (FileStatus due = Due(FileCall::kCreate, name); !due.ok()) {
    return {FileCall::kUnnamed, due.error()};
  }
  return Making(FileCall::kUnnamed, name, file,
                [&] { return system_.CreateUnnamedIn(folder, file); });
}

FileStatus FaultyFileSystem::LinkIn(Handle file, Handle folder,
                                    const std::string& name) {
  // Linked through /proc/self/fd.
  const std::string from = NameOf(file);
  if (FileStatus due = Due(FileCall::kOwnFiles, from); !due.ok()) {
    return {FileCall::kLink, due.error()};
  }
  const FileStatus status = Through(FileCall::kLink, name, [&] {
    return system_.LinkIn(file, folder, name);
  });
  if (status.ok()) {
    Linked(from, name);
    SignalIfAsked(name);
  }
  return status;
}

FileStatus FaultyFileSystem::GiveOwner(Handle file, std::uint32_t owner,
                                       std::uint32_t group) {
  return Through(FileCall::kChown, NameOf(file),
                 [&] { return system_.GiveOwner(file, owner, group); });
}

FileStatus FaultyFileSystem::GiveBits(Handle file, std::uint32_t bits) {
  return Through(FileCall::kChmod, NameOf(file),
                 [&] { return system_.GiveBits(file, bits); });
}

FileStatus FaultyFileSystem::ReadAccessList(Handle file, std::string& list) {
  return Through(FileCall::kReadAccessList, NameOf(file),
                 [&] { return system_.ReadAccessList(file, list); });
}

FileStatus FaultyFileSystem::WriteAccessList(Handle file,
                                             const std::string& list) {
  return Through(FileCall::kAccessList, NameOf(file),
                 [&] { return system_.WriteAccessList(file, list); });
}

FileStatus FaultyFileSystem::RemoveAccessList(Handle file) {
  return Through(FileCall::kAccessList, NameOf(file),
                 [&] { return system_.RemoveAccessList(file); });
}

FileStatus FaultyFileSystem::RenameIn(Handle folder, const std::string& from,
                                      const std::string& to) {
  VanishIfAsked(folder, to);
  const FileStatus status = Through(FileCall::kRename, to, [&] {
    return system_.RenameIn(folder, from, to);
  });
  if (status.ok()) Renamed(from, to);
  return status;
}

FileStatus FaultyFileSystem::Duplicate(Handle file, Handle& copy) {
  return Making(FileCall::kDuplicate, NameOf(file), copy,
                [&] { return system_.Duplicate(file, copy); });
}

// --- Windows --------------------------------------------------------------

FileStatus FaultyFileSystem::LinkTarget(const std::string& name,
                                        std::string& target) {
  return Through(
      FileCall::kStat, name, [&] { return system_.LinkTarget(name, target); },
      Code::kWindows);
}

FileStatus FaultyFileSystem::LookUp(const std::string& name, bool& exists,
                                    bool& regular) {
  return Through(
      FileCall::kStat, name,
      [&] { return system_.LookUp(name, exists, regular); }, Code::kWindows);
}

FileStatus FaultyFileSystem::OpenResult(const std::string& name, Handle& file) {
  return Making(FileCall::kOpen, name, file,
                [&] { return system_.OpenResult(name, file); });
}

FileStatus FaultyFileSystem::FinalPath(Handle handle, std::wstring& path) {
  return Through(
      FileCall::kFolder, NameOf(handle),
      [&] { return system_.FinalPath(handle, path); }, Code::kWindows);
}

FileStatus FaultyFileSystem::OpenFolder(const std::wstring& path,
                                        Handle& folder) {
  return Through(
      FileCall::kFolder, Narrow(path),
      [&] { return system_.OpenFolder(path, folder); }, Code::kWindows);
}

FileStatus FaultyFileSystem::FindInFolder(Handle folder,
                                          const std::wstring& name,
                                          FolderEntry& entry) {
  return Through(
      FileCall::kStat, Narrow(name),
      [&] { return system_.FindInFolder(folder, name, entry); },
      Code::kWindows);
}

FileStatus FaultyFileSystem::OpenEntry(const std::wstring& path, Handle& file) {
  return Making(
      FileCall::kOpen, Narrow(path), file,
      [&] { return system_.OpenEntry(path, file); }, Code::kWindows);
}

FileStatus FaultyFileSystem::Reopen(Handle file, std::uint32_t access,
                                    Handle& again) {
  return Making(
      FileCall::kOpen, NameOf(file), again,
      [&] { return system_.Reopen(file, access, again); }, Code::kWindows);
}

FileStatus FaultyFileSystem::ReadSecurity(Handle file,
                                          std::string& descriptor) {
  return Through(
      FileCall::kReadAccessList, NameOf(file),
      [&] { return system_.ReadSecurity(file, descriptor); }, Code::kWindows);
}

FileStatus FaultyFileSystem::GiveSecurity(Handle file,
                                          const std::string& descriptor) {
  return Through(
      FileCall::kAccessList, NameOf(file),
      [&] { return system_.GiveSecurity(file, descriptor); }, Code::kWindows);
}

FileStatus FaultyFileSystem::SetAttributes(Handle file,
                                           std::uint32_t attributes) {
  return Through(
      FileCall::kChmod, NameOf(file),
      [&] { return system_.SetAttributes(file, attributes); }, Code::kWindows);
}

FileStatus FaultyFileSystem::RenameInto(Handle file, Handle folder,
                                        const std::wstring& name) {
  const std::string to = Narrow(name);
  VanishIfAsked(folder, to);
  const FileStatus status = Through(
      FileCall::kRename, to,
      [&] { return system_.RenameInto(file, folder, name); }, Code::kWindows);
  if (status.ok()) Renamed(NameOf(file), to);
  return status;
}

FileStatus FaultyFileSystem::RemoveOnClose(Handle file) {
  return Through(
      FileCall::kRemove, NameOf(file),
      [&] { return system_.RemoveOnClose(file); }, Code::kWindows);
}

}  // namespace decrypt
