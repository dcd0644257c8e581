// What OutputFile does the same way on every system; the rest is in
// output_file-posix.cc and output_file-win32.cc.

#include "app/output_file.h"

#include <cerrno>
#include <string>

#include "app/system_reason.h"

namespace decrypt {

void OutputFile::Fail(const char* what, const std::string& reason) {
  if (status_.ok()) status_ = RunStatus::Failed(what, name_, reason);
}

bool OutputFile::Write(const char* data, std::size_t n) {
  while (!failed() && n > 0) {
    errno = 0;
    const long long done = WriteSome(data, n);
    if (done <= 0) {
      Fail("cannot write", SystemReason());
      break;
    }
    data += done;
    n -= static_cast<std::size_t>(done);
    written_ += static_cast<std::uint64_t>(done);
  }
  return !failed();
}

}  // namespace decrypt
