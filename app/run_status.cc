/*
 * Builds RunStatus values only through its factories, each of which fills the fields its kind uses
 * and leaves the rest empty or zero. Report() then picks its wording from kind_ alone, so a field
 * a kind does not use never shows up in its text.
 */
#include "app/run_status.h"

#include <string>
#include <utility>

namespace decrypt {

// The texts are taken by value and moved in, so a RunStatus keeps its own copies.
RunStatus::RunStatus(Kind kind, std::string what, std::string file,
                     std::string reason, std::uint64_t bytes)
    : kind_(kind),
      what_(std::move(what)),
      file_(std::move(file)),
      reason_(std::move(reason)),
      bytes_(bytes) {}

RunStatus RunStatus::Failed(std::string what, std::string file,
                            std::string reason) {
  return {Kind::kFailed, std::move(what), std::move(file), std::move(reason),
          0};
}

RunStatus RunStatus::CannotHold(std::string what, std::uint64_t bytes) {
  return {Kind::kCannotHold, std::move(what), "", "", bytes};
}

RunStatus RunStatus::CannotOpenInput() {
  return {Kind::kCannotOpenInput, "", "", "", 0};
}

std::string RunStatus::Report() const {
  const std::string bytes = std::to_string(bytes_);
  switch (kind_) {
    case Kind::kOk:
      return "";
    case Kind::kFailed:
      // An empty file_ drops the space as well, so Failed("cannot write standard output", "",
      // "Broken pipe") reads "decrypt: cannot write standard output: Broken pipe".
      return "decrypt: " + what_ + (file_.empty() ? "" : " " + file_) + ": " +
             reason_;
    case Kind::kCannotOpenInput:
      return "File could not be opened";
    case Kind::kCannotHold:
      return "decrypt: cannot hold " + what_ + " in memory (" + bytes +
             " bytes)";
  }
  // Reached only if kind_ holds no listed kind; it gives every path out of Report() a return
  // value.
  return "";
}

}  // namespace decrypt
