#include "app/decrypt_run.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>

#include "app/read_back.h"
#include "app/system_reason.h"
#include "restore/pair_swapper.h"
#include "string/decrypt_string.h"

namespace decrypt {
namespace {

constexpr const char* kInputName = "decrypt.txt";
constexpr const char* kOutputName = "decrypted.txt";
constexpr const char* kCannotOpenInput = "File could not be opened";

// Bytes taken from the input at a time. Reads and writes this large bypass
// the streams' own buffers.
constexpr std::size_t kBlockSize = std::size_t{256} << 10;

// decrypted.txt: written with the restored text, cut to exactly what was
// written, then read back. The first failure is kept, with its reason.
class RestoredFile {
 public:
  // Opens the file for reading and writing without truncating it; a missing
  // file is created empty. Anything but a regular file is refused, since
  // writing to a device or a pipe and reading it back makes no sense.
  void Open() {
    std::error_code ec;
    const auto status = std::filesystem::status(kOutputName, ec);
    if (std::filesystem::exists(status) &&
        !std::filesystem::is_regular_file(status)) {
      return Fail("cannot open", "not a regular file");
    }
    errno = 0;
    if (!std::ofstream(kOutputName, std::ios::app)) {  // creates, keeps data
      return Fail("cannot open", SystemReason());
    }
    file_.open(kOutputName, std::ios::in | std::ios::out);
    if (!file_) Fail("cannot open", SystemReason());
  }

  // Appends n bytes; returns false once writing has failed.
  bool Write(const char* data, std::size_t n) {
    if (failed() || n == 0) return !failed();
    errno = 0;
    if (!file_.write(data, static_cast<std::streamsize>(n))) {
      Fail("cannot write", SystemReason());
      return false;
    }
    written_ += n;
    return true;
  }

  // Writes out what is buffered and cuts off whatever the file held beyond
  // the bytes written by this run.
  void Close() {
    if (failed()) return;
    errno = 0;
    if (!file_.flush()) return Fail("cannot write", SystemReason());
    std::error_code ec;
    std::filesystem::resize_file(kOutputName, written_, ec);
    if (ec) Fail("cannot truncate", ec.message());
  }

  // Reads the first line back from the start of the file into line.
  // Returns false, with the reason kept, when it cannot be read back whole.
  bool ReadFirstLine(String& line) {
    if (failed()) return false;
    error_ = ReadBackResult(file_, kOutputName, written_, line);
    return !failed();
  }

  bool failed() const { return !error_.empty(); }

  // The one-line report of the first failure; empty while none happened.
  const std::string& error() const { return error_; }

 private:
  void Fail(const char* what, const std::string& reason) {
    error_ =
        std::string("decrypt: ") + what + " " + kOutputName + ": " + reason;
  }

  std::fstream file_;
  std::uint64_t written_ = 0;  // bytes written by this run
  std::string error_;
};

// The pair loop: restores the whole input into out, block by block, in
// place: each block is read one byte into the buffer, so that a character
// held back from the previous block fits before it. Stops early when the
// input fails to read (the caller tests it) or out fails.
void RestoreAll(std::istream& scrambled, RestoredFile& out) {
  const std::unique_ptr<char[]> buffer(new char[kBlockSize + 1]);
  char* const restored = buffer.get();
  char* const block = buffer.get() + 1;
  PairSwapper swapper;
  while (scrambled) {
    scrambled.read(block, kBlockSize);
    const auto n = static_cast<std::size_t>(scrambled.gcount());
    if (!out.Write(restored, swapper.Restore(block, n, restored))) return;
  }
  if (!scrambled.bad()) out.Write(restored, swapper.Finish(restored));
}

int Report(std::ostream& err, const std::string& message) {
  err << message << '\n' << std::flush;
  return 1;
}

}  // namespace

int RunDecryption(std::ostream& out, std::ostream& err) {
  std::ifstream scrambled(kInputName);
  RestoredFile restored;
  restored.Open();  // before the input check: the output exists either way
  if (!scrambled) {
    out << kCannotOpenInput << std::flush;
    return 1;
  }
  if (restored.failed()) return Report(err, restored.error());

  RestoreAll(scrambled, restored);
  if (scrambled.bad()) {  // opened, but the system failed to read it
    out << kCannotOpenInput << std::flush;
    return 1;
  }
  restored.Close();

  String line;
  if (!restored.ReadFirstLine(line)) return Report(err, restored.error());
  errno = 0;
  if (!(out << line << std::endl)) {
    return Report(err,
                  "decrypt: cannot write standard output: " + SystemReason());
  }
  return 0;
}

}  // namespace decrypt
