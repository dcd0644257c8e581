// What every system's FileSystem shares: the words of the reports and the
// program's own reasons. See file_system.h.

#include "app/file_system.h"

#include <string>
#include <system_error>

namespace decrypt {
namespace {

// The program's own reasons for a failed step.
class ResultErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "decrypt"; }

  // Each ResultError maps to its own words; a code outside the enumerators, such as 0 or 8, leaves
  // the switch and gets "unknown error".
  std::string message(int code) const override {
    switch (static_cast<ResultError>(code)) {
      case ResultError::kNotRegular:
        return "not a regular file";
      case ResultError::kPathChanged:
        return "its path names another file than the one opened";
      case ResultError::kPathNamesLink:
        return "its path names another file than the one opened "
               "(a symbolic link)";
      case ResultError::kPathNamesFolder:
        return "its path names another file than the one opened (a folder)";
      case ResultError::kPathNamesSpecial:
        return "its path names another file than the one opened "
               "(a pipe, socket or device)";
      case ResultError::kNoLongerNamed:
        return "its path no longer names the file written";
      case ResultError::kUnmappedIds:
        return "it names a user or group that this system does not map";
    }
    return "unknown error";
  }
};

}  // namespace

// The trailing empty string covers a value outside the enumerators, such as one cast from an int.
const char* ActionWords(Action action) {
  switch (action) {
    case Action::kReadInput:
      return "";
    case Action::kOpen:
      return "cannot open";
    case Action::kWrite:
      return "cannot write";
    case Action::kKeepOwner:
      return "cannot keep the owner of";
    case Action::kKeepBits:
      return "cannot set the permission bits of";
    case Action::kKeepAccessList:
      return "cannot keep the access list of";
    case Action::kKeepAttributes:
      return "cannot keep the attributes of";
    case Action::kReplace:
      return "cannot replace";
    case Action::kTruncate:
      return "cannot truncate";
    case Action::kReadBack:
      return "cannot read back";
  }
  return "";
}

// A function-local static is built once, on first call, and error codes compare categories by
// address, so every ResultError code must share this one object.
const std::error_category& ResultCategory() {
  static const ResultErrorCategory category;
  return category;
}

// MakeErrorCode(ResultError::kPathChanged) gives value 2 in this category, whose message is "its
// path names another file than the one opened".
std::error_code MakeErrorCode(ResultError error) {
  return {static_cast<int>(error), ResultCategory()};
}

// A successful status has an empty code with no words of its own, so it reports "unknown error";
// otherwise the category supplies the words.
std::string FileStatus::Reason() const {
  return error_ ? error_.message() : "unknown error";
}

}  // namespace decrypt
