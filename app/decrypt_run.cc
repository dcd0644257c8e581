#include "app/decrypt_run.h"

#include <fstream>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include "app/block_size.h"
#include "app/output_file.h"
#include "app/run_status.h"
#include "app/show_first_line.h"
#include "restore/pair_swapper.h"

namespace decrypt {
namespace {

constexpr const char* kInputName = "decrypt.txt";
constexpr const char* kOutputName = "decrypted.txt";

// The pair loop: restores the whole input into out, block by block (reads
// and writes that large bypass the streams' own buffers), in place: each
// block is read one byte into the buffer, so that a character held back
// from the previous block fits before it. Stops early when the input fails
// to read (the caller tests it) or out fails.
void RestoreAll(std::istream& scrambled, char* buffer, OutputFile& out) {
  char* const restored = buffer;
  char* const block = buffer + 1;
  PairSwapper swapper;
  while (scrambled) {
    scrambled.read(block, kBlockSize);
    const auto n = static_cast<std::size_t>(scrambled.gcount());
    if (!out.Write(restored, swapper.Restore(block, n, restored))) return;
  }
  if (!scrambled.bad()) out.Write(restored, swapper.Finish(restored));
}

// Restores decrypt.txt, open as scrambled, into restored, opened, and puts
// it in place.
RunStatus Restore(std::istream& scrambled, OutputFile& restored) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBlockSize + 1]);
  if (buffer == nullptr) {
    return RunStatus::CannotHold(std::string("a block of ") + kInputName,
                                 kBlockSize + 1);
  }
  restored.Begin();
  RestoreAll(scrambled, buffer.get(), restored);
  if (scrambled.bad()) {  // opened, but the system failed to read it
    return RunStatus::CannotOpenInput();
  }
  restored.Commit();
  return restored.status();
}

// The run, but for a failure to allocate anywhere in it, which it throws.
// Shows the result on out; returns success or the first failure.
RunStatus Run(std::ostream& out) {
  std::ifstream scrambled(kInputName);
  OutputFile restored(kOutputName);
  restored.Open();  // before the input check: the output exists either way
  if (!scrambled) return RunStatus::CannotOpenInput();
  if (restored.failed()) return restored.status();
  RunStatus restoring = Restore(scrambled, restored);
  if (!restoring.ok()) return restoring;

  auto read_back = [&restored](char* data, std::size_t n) {
    return restored.ReadBack(data, n);
  };
  return ShowFirstLine(read_back, kOutputName, out);
}

// Prints the report of a failure where it belongs; returns the exit status.
int Finish(const RunStatus& status, std::ostream& out, std::ostream& err) {
  if (status.ok()) return 0;
  if (status.on_standard_output()) {
    out << status.Report() << std::flush;
  } else {
    err << status.Report() << '\n' << std::flush;
  }
  return 1;
}

}  // namespace

int RunDecryption(std::ostream& out, std::ostream& err) {
  try {
    return Finish(Run(out), out, err);
  } catch (const std::bad_alloc&) {
    // A new file not yet in place is gone with its OutputFile, so an older
    // decrypted.txt stays. Nothing here allocates, so this report is
    // written as it stands rather than made by RunStatus.
    err << "decrypt: cannot hold what the run needs in memory\n" << std::flush;
    return 1;
  }
}

}  // namespace decrypt
