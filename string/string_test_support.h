// Test support for the String unit, shared by its tests, the tests of code
// that reads into a String (app/) and the fuzz targets: what a String stores,
// the whitespace bytes spelled out apart from the product code, and a fake
// stream buffer standing in for a file. Test code only: built for the tests
// and the fuzz targets, never part of the program.

#ifndef DECRYPT_STRING_STRING_TEST_SUPPORT_H_
#define DECRYPT_STRING_STRING_TEST_SUPPORT_H_

#include <cstddef>
#include <limits>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include "string/decrypt_string.h"

namespace decrypt::test {

// The characters s stores, NUL bytes included: the text and what lies
// beyond its first NUL.
std::string Stored(const String& s);

// The six whitespace bytes, each once: tab, line feed, vertical tab, form
// feed, carriage return and space. Spelled out here, apart from the
// product's own test, for the tests and references of every unit.
inline constexpr std::string_view kWhitespaceBytes = "\t\n\v\f\r ";

// Whether c is one of kWhitespaceBytes.
bool IsWhitespaceByte(char c);

// How a FakeStreamBuf hands out its text and how it fails.
struct FakeStream {
  // Every byte at once.
  static constexpr std::size_t kWholeText =
      std::numeric_limits<std::size_t>::max();

  std::size_t window = kWholeText;  // get area size; 0 for none
  bool read_fails = false;  // reading at the end fails instead of ending
  bool seek_fails = false;  // every seek fails, rewinding too
};

// A stream buffer over a copy of a text, kept in exactly its size so that a
// read beyond it is caught under AddressSanitizer. It hands the text out
// through a get area of `window` bytes at a time (with one byte before it
// kept for putting back), or, with a window of 0, through underflow and
// uflow one character at a time (every read a virtual call).
//
// Once the text is used up, reading gives end of file or, with read_fails,
// fails as reading a failing device does: errno set to EIO and an
// std::ios_base::failure thrown. Seeking to the start rewinds it; any other
// seek, and every seek with seek_fails, fails with errno set to ESPIPE.
class FakeStreamBuf : public std::streambuf {
 public:
  explicit FakeStreamBuf(std::string_view text, FakeStream how = {});

  // How many bytes have been read and not put back.
  std::size_t Position() const;

 protected:
  int_type underflow() override;
  int_type uflow() override;
  int_type pbackfail(int_type c) override;
  pos_type seekpos(pos_type pos, std::ios::openmode which) override;

 private:
  int_type Char(std::size_t i) const;
  // What reading at the end gives: end of file, or a failure.
  int_type End() const;

  std::unique_ptr<char[]> text_;  // exactly size_ bytes
  std::size_t size_;
  FakeStream how_;
  std::size_t next_ = 0;  // unbuffered: next byte; else end of the get area
};

}  // namespace decrypt::test

#endif  // DECRYPT_STRING_STRING_TEST_SUPPORT_H_
