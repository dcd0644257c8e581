// What OutputFile does the same way on every system: the result looked at
// until its path holds still, the named new file's free name, writing, and
// reading back. The rest is in output_file-posix.cc and output_file-win32.cc.

#include "app/output_file.h"

#include <cerrno>
#include <string>

#include "app/ending_signals.h"
#include "app/new_file_name.h"

namespace decrypt {
namespace {

// How often the result is looked at again before the run gives up, where
// its path keeps changing between the open and the look at its folder
// (another run's result put in place meanwhile, say) or it is missing,
// then there, then missing again as others make and remove it.
constexpr int kOpenAttempts = 100;

}  // namespace

RunStatus OutputFile::Open() {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    bool again = false;
    RunStatus opened = OpenOnce(again);
    if (!again) return opened;
  }
  // The path kept changing under the run: another file each time.
  return Failed("cannot replace", kNoLongerTheFileOpened);
}

FileStatus OutputFile::CreateNamedNewFile(Handle folder,
                                          const std::string& base,
                                          std::string& name, Handle& file) {
  const EndingSignalsHeld held;
  const FileStatus made =
      WithNewName(base, name, [&](const std::string& fresh) {
        return files_.CreateIn(folder, fresh, file);
      });
  if (made.ok()) RemoveOnEndingSignals(folder, name, file);
  return made;
}

RunStatus OutputFile::Write(const char* data, std::size_t n) {
  while (n > 0) {
    std::size_t done = 0;
    const FileStatus wrote = files_.Write(text_, data, n, done);
    if (!wrote.ok()) return Failed("cannot write", wrote);
    data += done;
    n -= done;
    written_ += done;
  }
  return {};
}

FileStatus OutputFile::ReadBack(char* data, std::size_t n, std::size_t& got) {
  got = 0;
  if (read_back_ == kNoHandle) {
    // Written in place, to a file this run may not read.
    return FileStatus::Errno(FileCall::kRead, EACCES);
  }
  const FileStatus read = files_.ReadAt(read_back_, data, n, read_, got);
  if (read.ok()) read_ += got;
  return read;
}

RunStatus OutputFile::Failed(const char* what, const FileStatus& why) const {
  return RunStatus::Failed(what, name_, why.Reason());
}

RunStatus OutputFile::Failed(const char* what, const std::string& why) const {
  return RunStatus::Failed(what, name_, why);
}

}  // namespace decrypt
