#include "app/run_status.h"

#include <string>
#include <utility>

namespace decrypt {

RunStatus RunStatus::Failed(std::string what, std::string file,
                            std::string reason) {
  RunStatus status;
  status.kind_ = Kind::kFailed;
  status.what_ = std::move(what);
  status.file_ = std::move(file);
  status.reason_ = std::move(reason);
  return status;
}

RunStatus RunStatus::TooLongToShow(std::string file, std::uint64_t limit) {
  RunStatus status;
  status.kind_ = Kind::kTooLongToShow;
  status.file_ = std::move(file);
  status.bytes_ = limit;
  return status;
}

RunStatus RunStatus::CannotHold(std::string what, std::uint64_t bytes) {
  RunStatus status;
  status.kind_ = Kind::kCannotHold;
  status.what_ = std::move(what);
  status.bytes_ = bytes;
  return status;
}

std::string RunStatus::Report() const {
  const std::string bytes = std::to_string(bytes_);
  switch (kind_) {
    case Kind::kOk:
      return "";
    case Kind::kFailed:
      return "decrypt: " + what_ + (file_.empty() ? "" : " " + file_) + ": " +
             reason_;
    case Kind::kTooLongToShow:
      return "decrypt: the first line of " + file_ +
             " is too long to show (over " + bytes + " bytes)";
    case Kind::kCannotHold:
      return "decrypt: cannot hold " + what_ + " in memory (" + bytes +
             " bytes)";
  }
  return "";
}

}  // namespace decrypt
