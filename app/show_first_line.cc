#include "app/show_first_line.h"

#include <cerrno>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "app/block_size.h"
#include "app/system_reason.h"
#include "string/decrypt_string.h"

namespace decrypt {
namespace {

// A stream buffer over a ResultReader, so that read() fills a String straight
// from the reader: a large get goes to the reader with the String's own
// buffer, and small ones through a one-byte get area. A failed read ends the
// input, as its end does; failure() tells the two apart and says why.
class ReaderStreamBuf : public std::streambuf {
 public:
  explicit ReaderStreamBuf(ResultReader read) : read_(read) {}

  // The failure of a read; success while none failed.
  const FileStatus& failure() const { return failure_; }

 protected:
  int_type underflow() override {
    if (ReadAll(&byte_, 1) != 1) return traits_type::eof();
    setg(&byte_, &byte_, &byte_ + 1);
    return traits_type::to_int_type(byte_);
  }

  std::streamsize xsgetn(char* data, std::streamsize n) override {
    std::streamsize got = 0;
    if (n > 0 && gptr() != egptr()) {  // the byte underflow took first
      *data = *gptr();
      gbump(1);
      got = 1;
    }
    return got + ReadAll(data + got, n - got);
  }

 private:
  // Reads until n bytes, the end or a failure; returns the bytes read.
  std::streamsize ReadAll(char* data, std::streamsize n) {
    std::streamsize got = 0;
    while (got < n && failure_.ok()) {
      std::size_t count = 0;
      failure_ = read_(data + got, static_cast<std::size_t>(n - got), count);
      if (!failure_.ok() || count == 0) break;
      got += static_cast<std::streamsize>(count);
    }
    return got;
  }

  ResultReader read_;   // what reads the result
  FileStatus failure_;  // the failure of a read, if one failed
  char byte_ = '\0';    // the get area of underflow
};

// The failure of a step, with errno's reason.
RunStatus FailedNow(const char* what, const char* name) {
  std::string reason = SystemReason();  // before anything touches errno
  return RunStatus::Failed(what, name, std::move(reason));
}

// Writes block's text to out, cut at its first line feed. Returns whether
// the line goes on past the block: no line feed or NUL byte in it. The
// text is looked at twice, for its NUL and then for a line feed before it,
// and written as it is, not looked at again.
bool ShowBlock(const String& block, std::ostream& out) {
  const std::string_view text(block.c_str());  // up to the first NUL
  const std::string_view line = text.substr(0, text.find('\n'));
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  return line.size() == static_cast<std::size_t>(block.length());
}

}  // namespace

RunStatus ShowFirstLine(ResultReader read, const char* name,
                        std::ostream& out) {
  ReaderStreamBuf buffer(read);
  std::istream result(&buffer);
  String block;
  bool more = true;
  while (more && result) {
    decrypt::read(result, block, static_cast<std::int32_t>(kBlockSize));
    if (!buffer.failure().ok()) {
      RunStatus failure = RunStatus::Failed("cannot read back", name,
                                            buffer.failure().Reason());
      ShowBlock(block, out);  // the bytes read before the failure
      out << std::flush;
      return failure;
    }
    errno = 0;
    more = ShowBlock(block, out);
    if (!out) return FailedNow("cannot write standard output", "");
  }
  errno = 0;
  if (!(out << std::endl)) return FailedNow("cannot write standard output", "");
  return {};
}

}  // namespace decrypt
