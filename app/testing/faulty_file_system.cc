#include "app/testing/faulty_file_system.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

// The error code of a failed call of kind with the system's own code, in
// the category its real call reports: errno, or on Windows GetLastError for
// the calls that report it.
std::error_code ErrorOf(FileCall kind, int code) {
#ifdef _WIN32
  switch (kind) {
    case FileCall::kCreate:
    case FileCall::kRename:
      return {code, std::system_category()};
    default:
      break;
  }
#else
  static_cast<void>(kind);
#endif
  return {code, std::generic_category()};
}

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
  return file.empty() ? dot > 1 : bare.compare(1, dot - 1, file) == 0 &&
                                      dot - 1 == file.size();
}

FaultyFileSystem::FaultyFileSystem(FileSystem& system,
                                   std::vector<FileFault> faults,
                                   std::optional<FolderChange> change)
    : system_(system), change_(std::move(change)) {
  for (FileFault& f : faults) faults_.push_back({std::move(f)});
}

bool FaultyFileSystem::IsKnownKind(const std::string& kind) {
  for (const char* behaviour : kBehaviours) {
    if (kind == behaviour) return true;
  }
  for (int k = 0; k <= static_cast<int>(FileCall::kClose); ++k) {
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

FileStatus FaultyFileSystem::Due(FileCall kind, const std::string& file) {
  const char* name = FileCallName(kind);
  if (change_ && change_->before == name) {
    std::error_code ignored;  // the test sees where the run went
    std::filesystem::current_path(change_->to, ignored);
    change_.reset();
  }
  for (Armed& armed : faults_) {
    if (armed.fault.kind == name && Matches(armed.fault, file) &&
        armed.seen++ >= armed.fault.after) {
      return {kind, ErrorOf(kind, armed.fault.error)};
    }
  }
  return {};
}

std::string FaultyFileSystem::NameOf(Handle handle) const {
  const auto known = names_.find(handle);
  return known == names_.end() ? "" : known->second;
}

void FaultyFileSystem::Track(const FileStatus& status, Handle handle,
                             const std::string& name) {
  if (status.ok()) names_[handle] = name;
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

FileStatus FaultyFileSystem::OpenToRead(const std::string& name,
                                        Handle& file) {
  if (FileStatus due = Due(FileCall::kOpen, name); !due.ok()) return due;
  FileStatus status = system_.OpenToRead(name, file);
  Track(status, file, name);
  return status;
}

FileStatus FaultyFileSystem::Read(Handle file, char* data, std::size_t n,
                                  std::size_t& got) {
  if (FileStatus due = Due(FileCall::kRead, NameOf(file)); !due.ok()) {
    return due;
  }
  return system_.Read(file, data, n, got);
}

FileStatus FaultyFileSystem::ReadAt(Handle file, char* data, std::size_t n,
                                    std::uint64_t at, std::size_t& got) {
  const std::string name = NameOf(file);
#ifdef _WIN32
  // Windows seeks, then reads.
  if (FileStatus due = Due(FileCall::kSeek, name); !due.ok()) return due;
#endif
  if (FileStatus due = Due(FileCall::kRead, name); !due.ok()) return due;
  return system_.ReadAt(file, data, n, at, got);
}

FileStatus FaultyFileSystem::Write(Handle file, const char* data,
                                   std::size_t n, std::size_t& done) {
  const std::string name = NameOf(file);
  if (FileStatus due = Due(FileCall::kWrite, name); !due.ok()) return due;
  return system_.Write(file, data, Shortened(name, n), done);
}

FileStatus FaultyFileSystem::WriteAt(Handle file, const char* data,
                                     std::size_t n, std::uint64_t at,
                                     std::size_t& done) {
  const std::string name = NameOf(file);
  if (FileStatus due = Due(FileCall::kWrite, name); !due.ok()) return due;
  return system_.WriteAt(file, data, Shortened(name, n), at, done);
}

FileStatus FaultyFileSystem::Truncate(Handle file, std::uint64_t size) {
  if (FileStatus due = Due(FileCall::kTruncate, NameOf(file)); !due.ok()) {
    return due;
  }
  return system_.Truncate(file, size);
}

FileStatus FaultyFileSystem::Describe(Handle file, FileInfo& info) {
  if (FileStatus due = Due(FileCall::kStat, NameOf(file)); !due.ok()) {
    return due;
  }
  return system_.Describe(file, info);
}

FileStatus FaultyFileSystem::CreateIn(Handle folder, const std::string& name,
                                      Handle& file) {
  // Making a new file, or (exclusively) the missing result itself.
  const bool new_file = IsNewFileOf(LastOf(name), "");
  if (new_file) OccupyIfAsked(folder, name);  // made by CreateIn alone
  const FileCall kind = new_file ? FileCall::kCreate : FileCall::kOpen;
  if (FileStatus due = Due(kind, name); !due.ok()) return due;
  FileStatus status = system_.CreateIn(folder, name, file);
  Track(status, file, name);
  if (status.ok()) SignalIfAsked(name);
  return status;
}

FileStatus FaultyFileSystem::RemoveIn(Handle folder, const std::string& name) {
  if (FileStatus due = Due(FileCall::kRemove, name); !due.ok()) return due;
  FileStatus status = system_.RemoveIn(folder, name);
  if (status.ok()) Removed(name);
  return status;
}

FileStatus FaultyFileSystem::Close(Handle& file) {
  if (file == kNoHandle) return system_.Close(file);
  const Handle closing = file;
  FileStatus due = Due(FileCall::kClose, NameOf(file));
  FileStatus status = system_.Close(file);  // closed all the same
  names_.erase(closing);
  return due.ok() ? status : due;
}

}  // namespace decrypt
