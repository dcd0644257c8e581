#include "app/decrypt_run.h"

#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <system_error>

#include "app/block_size.h"
#include "app/file_system.h"
#include "app/run_status.h"
#include "app/show_first_line.h"
#include "app/system_reason.h"
#include "restore/pair_swapper.h"

namespace decrypt {
namespace {

constexpr const char* kInputName = "decrypt.txt";
constexpr const char* kOutputName = "decrypted.txt";

// Whether error says the process, not decrypt.txt, is short of something:
// descriptors or memory. Such a failure is no missing input, and says why.
bool ShortOfResources(const std::error_code& error) {
  return error == std::errc::too_many_files_open ||
         error == std::errc::too_many_files_open_in_system ||
         error == std::errc::not_enough_memory ||
         error == std::errc::no_buffer_space;
}

// The report of a failed step; `input_words` say what failed of the input
// where the process ran short of something.
RunStatus Report(const FileStatus& status,
                 const char* input_words = "cannot read") {
  if (status.action() != Action::kReadInput) {
    return RunStatus::Failed(ActionWords(status.action()), kOutputName,
                             status.Reason());
  }
  if (ShortOfResources(status.error())) {
    return RunStatus::Failed(input_words, kInputName, status.Reason());
  }
  return RunStatus::CannotOpenInput();
}

// Reads the next bytes of the input into block until it holds n of them or
// the input ends (end is then set): got says how many.
FileStatus ReadBlock(InputFile& input, char* block, std::size_t n,
                     std::size_t& got, bool& end) {
  got = 0;
  while (got < n) {
    std::size_t more = 0;
    if (FileStatus read = input.Read(block + got, n - got, more); !read.ok()) {
      return read;
    }
    if (more == 0) {
      end = true;
      break;
    }
    got += more;
  }
  return {};
}

// Writes all n bytes at data to the result, however few each write takes.
FileStatus WriteAll(ResultFile& result, const char* data, std::size_t n) {
  while (n > 0) {
    std::size_t done = 0;
    if (FileStatus wrote = result.Write(data, n, done); !wrote.ok()) {
      return wrote;
    }
    data += done;
    n -= done;
  }
  return {};
}

// The pair loop: restores the whole input into the result, block by block,
// in place: each block is read one byte into the buffer, so that a
// character held back from the previous block fits before it. `begun` is
// how Begin went: a failure to read the input is reported before it, as the
// program always has. Ends at the first failure.
FileStatus RestoreAll(InputFile& scrambled, char* buffer, ResultFile& result,
                      FileStatus begun) {
  char* const restored = buffer;
  char* const block = buffer + 1;
  PairSwapper swapper;
  for (bool end = false; !end;) {
    std::size_t n = 0;
    if (FileStatus read = ReadBlock(scrambled, block, kBlockSize, n, end);
        !read.ok()) {
      return read;
    }
    if (!begun.ok()) return begun;
    const std::size_t kept = swapper.Restore(block, n, restored);
    if (FileStatus wrote = WriteAll(result, restored, kept); !wrote.ok()) {
      return wrote;
    }
  }
  return WriteAll(result, restored, swapper.Finish(restored));
}

// Restores decrypt.txt, open as scrambled, into the result and puts it in
// place: the result's steps in their order.
RunStatus Restore(InputFile& scrambled, ResultFile& result) {
  {
    const std::unique_ptr<char[]> buffer(
        new (std::nothrow) char[kBlockSize + 1]);
    if (buffer == nullptr) {
      return RunStatus::CannotHold(std::string("a block of ") + kInputName,
                                   kBlockSize + 1);
    }
    const FileStatus restored =
        RestoreAll(scrambled, buffer.get(), result, result.Begin());
    if (!restored.ok()) return Report(restored);
  }
  if (FileStatus kept = result.Keep(); !kept.ok()) return Report(kept);
  if (FileStatus committed = result.Commit(); !committed.ok()) {
    return Report(committed);
  }
  return {};
}

// The run, but for a failure to allocate anywhere in it, which it throws.
// Shows the result on out; returns success or the first failure.
RunStatus Run(FileSystem& files, std::ostream& out) {
  std::unique_ptr<InputFile> scrambled;
  if (FileStatus opened = files.OpenInput(kInputName, scrambled);
      !opened.ok()) {
    return Report(opened, "cannot open");
  }
  std::unique_ptr<ResultFile> result;
  if (FileStatus opened = files.OpenResult(kOutputName, result); !opened.ok()) {
    return Report(opened);
  }
  if (RunStatus restored = Restore(*scrambled, *result); !restored.ok()) {
    return restored;
  }
  auto read_back = [&result](char* data, std::size_t n, std::size_t& got) {
    return result->ReadBack(data, n, got);
  };
  return ShowFirstLine(read_back, kOutputName, out);
}

// Prints the report of a failure where it belongs; returns the exit status.
// A report that standard output cannot take is followed by that failure's
// on standard error.
int Finish(const RunStatus& status, std::ostream& out, std::ostream& err) {
  if (status.ok()) return 0;
  RunStatus report = status;
  if (status.on_standard_output()) {
    errno = 0;
    if (out << status.Report() << std::flush) return 1;
    report =
        RunStatus::Failed("cannot write standard output", "", SystemReason());
  }
  err << report.Report() + '\n' << std::flush;  // one write
  return 1;
}

}  // namespace

int RunDecryption(std::ostream& out, std::ostream& err) {
  return RunDecryption(FileSystem::Default(), out, err);
}

int RunDecryption(FileSystem& files, std::ostream& out, std::ostream& err) {
  try {
    return Finish(Run(files, out), out, err);
  } catch (const std::bad_alloc&) {
    // A new file not yet in place is gone with its ResultFile, so an older
    // decrypted.txt stays. Nothing here allocates, so this report is
    // written as it stands rather than made by RunStatus.
    err << "decrypt: cannot hold what the run needs in memory\n" << std::flush;
    return 1;
  }
}

}  // namespace decrypt
