#include "app/decrypt_run.h"

#include <cerrno>
#include <fstream>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include "app/output_file.h"
#include "app/run_status.h"
#include "app/show_first_line.h"
#include "restore/pair_swapper.h"

namespace decrypt {
namespace {

constexpr const char* kInputName = "decrypt.txt";
constexpr const char* kOutputName = "decrypted.txt";
constexpr const char* kCannotOpenInput = "File could not be opened";

// Bytes taken from the input at a time. Reads and writes this large bypass
// the streams' own buffers.
constexpr std::size_t kBlockSize = std::size_t{256} << 10;

// The pair loop: restores the whole input into out, block by block, in
// place: each block is read one byte into the buffer, so that a character
// held back from the previous block fits before it. Stops early when the
// input fails to read (the caller tests it) or out fails.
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

// Prints the failure's report on err; returns the exit status for it.
int Report(std::ostream& err, const RunStatus& failure) {
  err << failure.Report() << '\n' << std::flush;
  return 1;
}


// Restores decrypt.txt, open as scrambled, into restored, opened, and puts
// it in place. Returns the exit status, having reported a failure.
int Restore(std::istream& scrambled, OutputFile& restored, std::ostream& out,
            std::ostream& err) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBlockSize + 1]);
  if (buffer == nullptr) {
    return Report(err,
                  RunStatus::CannotHold(std::string("a block of ") + kInputName,
                                        kBlockSize + 1));
  }
  restored.Begin();
  RestoreAll(scrambled, buffer.get(), restored);
  if (scrambled.bad()) {  // opened, but the system failed to read it
    out << kCannotOpenInput << std::flush;
    return 1;
  }
  restored.Commit();
  if (restored.failed()) return Report(err, restored.status());
  return 0;
}

// The run, but for a failure to allocate anywhere in it, which it throws.
int Run(std::ostream& out, std::ostream& err) {
  std::ifstream scrambled(kInputName);
  OutputFile restored(kOutputName);
  restored.Open();  // before the input check: the output exists either way
  if (!scrambled) {
    out << kCannotOpenInput << std::flush;
    return 1;
  }
  if (restored.failed()) return Report(err, restored.status());
  if (const int status = Restore(scrambled, restored, out, err)) return status;

  auto read_back = [&restored](char* data, std::size_t n) {
    return restored.ReadBack(data, n);
  };
  const RunStatus shown = ShowFirstLine(read_back, kOutputName, out);
  if (!shown.ok()) return Report(err, shown);
  return 0;
}

}  // namespace

int RunDecryption(std::ostream& out, std::ostream& err) {
  try {
    return Run(out, err);
  } catch (const std::bad_alloc&) {
    // A new file not yet in place is gone with its OutputFile, so an older
    // decrypted.txt stays. Nothing here allocates, so this report is
    // written as it stands rather than made by RunStatus.
    err << "decrypt: cannot hold what the run needs in memory\n" << std::flush;
    return 1;
  }
}

}  // namespace decrypt
