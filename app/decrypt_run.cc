#include "app/decrypt_run.h"

#include <memory>
#include <new>
#include <ostream>
#include <string>

#include "app/block_size.h"
#include "app/file_system.h"
#include "app/output_file.h"
#include "app/run_status.h"
#include "app/show_first_line.h"
#include "restore/pair_swapper.h"

namespace decrypt {
namespace {

constexpr const char* kInputName = "decrypt.txt";
constexpr const char* kOutputName = "decrypted.txt";

// decrypt.txt, held open for the run's length.
class InputFile {
 public:
  // Opens decrypt.txt through files; opened() says whether that worked.
  explicit InputFile(FileSystem& files)
      : files_(files), opened_(files.OpenToRead(kInputName, handle_)) {}
  ~InputFile() { files_.Close(handle_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Whether the open succeeded.
  bool opened() const { return opened_.ok(); }

  // Reads the next bytes into block until it holds n of them or the input
  // ends (end is then set): got says how many.
  FileStatus ReadBlock(char* block, std::size_t n, std::size_t& got,
                       bool& end) {
    got = 0;
    while (got < n) {
      std::size_t more = 0;
      const FileStatus read = files_.Read(handle_, block + got, n - got, more);
      if (!read.ok()) return read;
      if (more == 0) {
        end = true;
        break;
      }
      got += more;
    }
    return {};
  }

 private:
  FileSystem& files_;
  Handle handle_ = kNoHandle;  // the open input, owned
  FileStatus opened_;          // how the open went
};

// The pair loop: restores the whole input into out, block by block, in
// place: each block is read one byte into the buffer, so that a character
// held back from the previous block fits before it. `writing` is how
// Begin went: a block is read before a failed Begin is reported, as the
// program always has. Ends at the first failure: a read of the input
// ("File could not be opened"), or the write of the result.
RunStatus RestoreAll(InputFile& scrambled, char* buffer, OutputFile& out,
                     RunStatus writing) {
  char* const restored = buffer;
  char* const block = buffer + 1;
  PairSwapper swapper;
  for (bool end = false; !end;) {
    std::size_t n = 0;
    if (!scrambled.ReadBlock(block, kBlockSize, n, end).ok()) {
      return RunStatus::CannotOpenInput();  // opened, but failed to read
    }
    if (!writing.ok()) return writing;
    writing = out.Write(restored, swapper.Restore(block, n, restored));
    if (!writing.ok()) return writing;
  }
  return out.Write(restored, swapper.Finish(restored));
}

// Restores decrypt.txt, open as scrambled, into restored, opened, and puts
// it in place.
RunStatus Restore(InputFile& scrambled, OutputFile& restored) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBlockSize + 1]);
  if (buffer == nullptr) {
    return RunStatus::CannotHold(std::string("a block of ") + kInputName,
                                 kBlockSize + 1);
  }
  RunStatus restoring =
      RestoreAll(scrambled, buffer.get(), restored, restored.Begin());
  if (!restoring.ok()) return restoring;
  return restored.Commit();
}

// The run, but for a failure to allocate anywhere in it, which it throws.
// Shows the result on out; returns success or the first failure.
RunStatus Run(FileSystem& files, std::ostream& out) {
  InputFile scrambled(files);
  OutputFile restored(files, kOutputName);
  // Before the input check: the output exists either way.
  RunStatus opened = restored.Open();
  if (!scrambled.opened()) return RunStatus::CannotOpenInput();
  if (!opened.ok()) return opened;
  RunStatus restoring = Restore(scrambled, restored);
  if (!restoring.ok()) return restoring;

  auto read_back = [&restored](char* data, std::size_t n, std::size_t& got) {
    return restored.ReadBack(data, n, got);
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
  return RunDecryption(FileSystem::Default(), out, err);
}

int RunDecryption(FileSystem& files, std::ostream& out, std::ostream& err) {
  try {
    return Finish(Run(files, out), out, err);
  } catch (const std::bad_alloc&) {
    // A new file not yet in place is gone with its OutputFile, so an older
    // decrypted.txt stays. Nothing here allocates, so this report is
    // written as it stands rather than made by RunStatus.
    err << "decrypt: cannot hold what the run needs in memory\n" << std::flush;
    return 1;
  }
}

}  // namespace decrypt
