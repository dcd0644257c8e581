// What every system's FileSystem shares: the names of the kinds of call,
// and the words for why a call failed. See file_system.h.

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

}  // namespace decrypt
