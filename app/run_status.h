// What became of one step of the run: success, or a failure carrying what
// failed, the file it failed on and why (after LevelDB's Status). The steps
// (opening, writing and replacing the result, reading it back, showing it)
// return or keep one, and one place in the run prints Report() for a
// failure: on standard output for an input that cannot be read, as the
// program always has, and on standard error for the rest. A RunStatus owns
// copies of its texts.

#ifndef DECRYPT_APP_RUN_STATUS_H_
#define DECRYPT_APP_RUN_STATUS_H_

#include <cstdint>
#include <string>

namespace decrypt {

class RunStatus {
 public:
  // Success.
  RunStatus() = default;

  // The failure "decrypt: <what> <file>: <reason>", or "decrypt: <what>:
  // <reason>" when file is empty (what is then the whole subject, such as
  // "cannot write standard output").
  static RunStatus Failed(std::string what, std::string file,
                          std::string reason);

  // Memory that could not be had: "decrypt: cannot hold <what> in memory
  // (<bytes> bytes)".
  static RunStatus CannotHold(std::string what, std::uint64_t bytes);

  // decrypt.txt missing or unreadable: "File could not be opened", which
  // goes to standard output with no line end.
  static RunStatus CannotOpenInput();

  // Whether the step succeeded.
  bool ok() const { return kind_ == Kind::kOk; }

  // Whether the report goes to standard output as it stands, rather than
  // to standard error as a line.
  bool on_standard_output() const { return kind_ == Kind::kCannotOpenInput; }

  // The one-line report of the failure, without a line end; empty on
  // success.
  std::string Report() const;

 private:
  enum class Kind { kOk, kFailed, kCannotHold, kCannotOpenInput };

  RunStatus(Kind kind, std::string what, std::string file, std::string reason,
            std::uint64_t bytes);

  Kind kind_ = Kind::kOk;
  std::string what_;         // what failed (Failed, CannotHold)
  std::string file_;         // the file it failed on; may be empty
  std::string reason_;       // why (Failed)
  std::uint64_t bytes_ = 0;  // the bytes asked for (CannotHold)
};

}  // namespace decrypt

#endif  // DECRYPT_APP_RUN_STATUS_H_
