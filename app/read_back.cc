/*
 * Reads the restored result back to show it: ReadBackResult moves the stream to its start and
 * reads the run's byte count into a String in one go, turning an oversized count, a failed
 * allocation or a bad stream into a RunStatus. ReadBackBuffer feeds such a stream through the
 * OutputFile, allowing only a seek to the start before any read.
 */
#include "app/read_back.h"

#include <cerrno>
#include <ios>
#include <new>
#include <string>
#include <utility>

#include "app/system_reason.h"

namespace decrypt {
namespace {

// A failed seek or read, with errno's reason.
RunStatus CannotReadBack(const char* name) {
  std::string reason = SystemReason();  // before anything touches errno
  return RunStatus::Failed("cannot read back", name, std::move(reason));
}

}  // namespace

RunStatus ReadBackResult(std::istream& file, const char* name,
                         std::uint64_t size, String& line) {
  if (size > static_cast<std::uint64_t>(String::kMaxLength)) {
    return RunStatus::TooLongToShow(name, String::kMaxLength);
  }
  // Cleared so that a failure that sets no errno reports no older reason.
  errno = 0;
  if (!file.seekg(0)) return CannotReadBack(name);
  try {
    // The check above keeps size at most String::kMaxLength, so the 32-bit cast cannot wrap.
    read(file, line, static_cast<std::int32_t>(size));
  } catch (const std::bad_alloc&) {
    return RunStatus::CannotHold(std::string("the first line of ") + name,
                                 size);
  }
  // A short file only ends the read early and still succeeds; a throwing Read sets bad.
  if (file.bad()) return CannotReadBack(name);
  return {};
}

ReadBackBuffer::int_type ReadBackBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (Read(&next_, 1) == 0) return traits_type::eof();
  // A one-character get area, so underflow's character stays until it is taken.
  setg(&next_, &next_, &next_ + 1);
  return traits_type::to_int_type(next_);
}

std::streamsize ReadBackBuffer::xsgetn(char* data, std::streamsize n) {
  std::streamsize got = 0;
  if (n > 0 && gptr() < egptr()) {  // the character underflow looked at
    *data = *gptr();
    gbump(1);
    got = 1;
  }
  while (got < n) {
    const std::streamsize more = Read(data + got, n - got);
    if (more == 0) break;
    got += more;
  }
  return got;
}

ReadBackBuffer::pos_type ReadBackBuffer::seekpos(pos_type pos,
                                                 std::ios::openmode which) {
  if (pos == pos_type(0) && (which & std::ios::in) != 0 && !started_) {
    return pos;
  }
  errno = ESPIPE;
  return pos_type(off_type(-1));
}

std::streamsize ReadBackBuffer::Read(char* data, std::streamsize n) {
  started_ = true;
  const long long got = file_.ReadBack(data, static_cast<std::size_t>(n));
  if (got < 0) {
    // Saved because building the exception may change errno.
    const int error = errno;
    std::ios_base::failure failure("cannot read back");
    errno = error;
    throw failure;
  }
  return static_cast<std::streamsize>(got);
}

}  // namespace decrypt
