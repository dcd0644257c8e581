// What every system's FileSystem shares: the names of the kinds of call,
// the words for why a call failed, and the calls of one system's section
// failed as not supported on the other. See file_system.h.

#include "app/file_system.h"

#include <string>
#include <system_error>

namespace decrypt {
namespace {

// The reason of a failure the system gave no code for.
class UnknownCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "unknown"; }
  std::string message(int /*code*/) const override { return "unknown error"; }
};

// The failure of a call of kind `call` that this system does not make.
FileStatus NotSupported(FileCall call) {
  return {call, std::make_error_code(std::errc::not_supported)};
}

}  // namespace

const char* FileCallName(FileCall kind) {
  switch (kind) {
    case FileCall::kOpen:
      return "open";
    case FileCall::kFolder:
      return "folder";
    case FileCall::kCreate:
      return "create";
    case FileCall::kUnnamed:
      return "tmpfile";
    case FileCall::kOwnFiles:
      return "proc";
    case FileCall::kRead:
      return "read";
    case FileCall::kWrite:
      return "write";
    case FileCall::kSeek:
      return "seek";
    case FileCall::kStat:
      return "stat";
    case FileCall::kTruncate:
      return "truncate";
    case FileCall::kChown:
      return "chown";
    case FileCall::kChmod:
      return "chmod";
    case FileCall::kAccessList:
      return "xattr";
    case FileCall::kReadAccessList:
      return "getxattr";
    case FileCall::kLink:
      return "link";
    case FileCall::kRename:
      return "rename";
    case FileCall::kRemove:
      return "remove";
    case FileCall::kClose:
      return "close";
    case FileCall::kDuplicate:
      return "dup";
  }
  return "?";
}

std::string FileStatus::Reason() const {
  return error_ ? error_.message() : "unknown error";
}

FileStatus UnknownFailure(FileCall call) {
  static const UnknownCategory category;
  return {call, std::error_code(1, category)};
}

bool NotPermitted(const FileStatus& status) {
  return status.Is(std::errc::operation_not_permitted) ||
         status.Is(std::errc::permission_denied);
}

bool MayNotGive(const FileStatus& status) {
  return NotPermitted(status) || status.Is(std::errc::invalid_argument);
}

// The calls of one system's section, where the other system runs.

FileStatus FileSystem::OpenPlace(const std::string& /*name*/,
                                 Handle& /*placed*/) {
  return NotSupported(FileCall::kOpen);
}

FileStatus FileSystem::OpenPlaceIn(Handle /*folder*/,
                                   const std::string& /*name*/,
                                   Handle& /*placed*/) {
  return NotSupported(FileCall::kOpen);
}

FileStatus FileSystem::ReachFolder(const std::string& /*path*/,
                                   Handle& /*folder*/, std::string& /*base*/,
                                   FileInfo& /*entry*/, bool& /*found*/) {
  return NotSupported(FileCall::kFolder);
}

FileStatus FileSystem::DescribeEntry(Handle /*folder*/,
                                     const std::string& /*name*/,
                                     FileInfo& /*info*/) {
  return NotSupported(FileCall::kStat);
}

FileStatus FileSystem::KeepsItsEntries(Handle /*folder*/, bool& /*keeps*/) {
  return NotSupported(FileCall::kStat);
}

FileStatus FileSystem::ReachOwnFiles() {
  return NotSupported(FileCall::kOwnFiles);
}

FileStatus FileSystem::ReopenOwn(Handle /*placed*/, FileAccess /*access*/,
                                 Handle& /*file*/) {
  return NotSupported(FileCall::kOwnFiles);
}

FileStatus FileSystem::OpenIn(Handle /*folder*/, const std::string& /*name*/,
                              FileAccess /*access*/, Handle& /*file*/) {
  return NotSupported(FileCall::kOpen);
}

FileStatus FileSystem::CreateResultIn(Handle /*folder*/,
                                      const std::string& /*name*/,
                                      Handle& /*file*/) {
  return NotSupported(FileCall::kOpen);
}

FileStatus FileSystem::CreateUnnamedIn(Handle /*folder*/, Handle& /*file*/) {
  return NotSupported(FileCall::kUnnamed);
}

FileStatus FileSystem::LinkIn(Handle /*file*/, Handle /*folder*/,
                              const std::string& /*name*/) {
  return NotSupported(FileCall::kLink);
}

FileStatus FileSystem::GiveOwner(Handle /*file*/, std::uint32_t /*owner*/,
                                 std::uint32_t /*group*/) {
  return NotSupported(FileCall::kChown);
}

FileStatus FileSystem::GiveBits(Handle /*file*/, std::uint32_t /*bits*/) {
  return NotSupported(FileCall::kChmod);
}

FileStatus FileSystem::ReadAccessList(Handle /*file*/, std::string& /*list*/) {
  return NotSupported(FileCall::kReadAccessList);
}

FileStatus FileSystem::WriteAccessList(Handle /*file*/,
                                       const std::string& /*list*/) {
  return NotSupported(FileCall::kAccessList);
}

FileStatus FileSystem::RemoveAccessList(Handle /*file*/) {
  return NotSupported(FileCall::kAccessList);
}

FileStatus FileSystem::RenameIn(Handle /*folder*/, const std::string& /*from*/,
                                const std::string& /*to*/) {
  return NotSupported(FileCall::kRename);
}

FileStatus FileSystem::Duplicate(Handle /*file*/, Handle& /*copy*/) {
  return NotSupported(FileCall::kDuplicate);
}

FileStatus FileSystem::LinkTarget(const std::string& /*name*/,
                                  std::string& /*target*/) {
  return NotSupported(FileCall::kStat);
}

FileStatus FileSystem::LookUp(const std::string& /*name*/, bool& /*exists*/,
                              bool& /*regular*/) {
  return NotSupported(FileCall::kStat);
}

FileStatus FileSystem::OpenResult(const std::string& /*name*/,
                                  Handle& /*file*/) {
  return NotSupported(FileCall::kOpen);
}

FileStatus FileSystem::FinalPath(Handle /*handle*/, std::wstring& /*path*/) {
  return NotSupported(FileCall::kFolder);
}

FileStatus FileSystem::OpenFolder(const std::wstring& /*path*/,
                                  Handle& /*folder*/) {
  return NotSupported(FileCall::kFolder);
}

FileStatus FileSystem::FindInFolder(Handle /*folder*/,
                                    const std::wstring& /*name*/,
                                    FolderEntry& /*entry*/) {
  return NotSupported(FileCall::kStat);
}

FileStatus FileSystem::OpenEntry(const std::wstring& /*path*/,
                                 Handle& /*file*/) {
  return NotSupported(FileCall::kOpen);
}

FileStatus FileSystem::Reopen(Handle /*file*/, std::uint32_t /*access*/,
                              Handle& /*again*/) {
  return NotSupported(FileCall::kOpen);
}

FileStatus FileSystem::ReadSecurity(Handle /*file*/,
                                    std::string& /*descriptor*/) {
  return NotSupported(FileCall::kReadAccessList);
}

FileStatus FileSystem::GiveSecurity(Handle /*file*/,
                                    const std::string& /*descriptor*/) {
  return NotSupported(FileCall::kAccessList);
}

FileStatus FileSystem::SetAttributes(Handle /*file*/,
                                     std::uint32_t /*attributes*/) {
  return NotSupported(FileCall::kChmod);
}

FileStatus FileSystem::RenameInto(Handle /*file*/, Handle /*folder*/,
                                  const std::wstring& /*name*/) {
  return NotSupported(FileCall::kRename);
}

FileStatus FileSystem::RemoveOnClose(Handle /*file*/) {
  return NotSupported(FileCall::kRemove);
}

}  // namespace decrypt
