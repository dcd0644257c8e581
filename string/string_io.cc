// Stream input and output of String.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>

#include "string/dynamic_string.h"

namespace decrypt {
namespace {

// The whitespace bytes that word input stops at: tab, line feed, vertical
// tab, form feed, carriage return and space. Bytes 0x80 to 0xFF never are.
bool IsWhitespace(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// Opens the protected get area of any stream buffer, so that getline can scan
// the buffered bytes for a line feed in place rather than take them one
// virtual call at a time. Naming the members through this derived class is
// what the language allows; the pointers then apply to any std::streambuf.
class GetArea : public std::streambuf {
 public:
  static const char* Begin(const std::streambuf& sb) {
    return (sb.*&GetArea::gptr)();
  }
  static const char* End(const std::streambuf& sb) {
    return (sb.*&GetArea::egptr)();
  }
  // gbump changes sb, through a member pointer that cppcheck cannot follow.
  // cppcheck-suppress constParameter
  static void Consume(std::streambuf& sb, int n) { (sb.*&GetArea::gbump)(n); }
};

// getline's loop, run once the stream is known to be good. Returns the flags
// that one-character gets would have left: end-of-file and fail when the
// input ended, fail alone when the line is longer than a String can hold.
std::ios::iostate ReadLine(std::streambuf& sb, String& s) {
  using Traits = std::streambuf::traits_type;
  for (;;) {
    const int next = sb.sgetc();  // refills the get area when it is empty
    if (next == Traits::eof()) return std::ios::eofbit | std::ios::failbit;
    if (next == '\n') {
      sb.sbumpc();
      return std::ios::goodbit;
    }
    if (s.length() == String::kMaxLength) return std::ios::failbit;
    const char* begin = GetArea::Begin(sb);
    const char* end = GetArea::End(sb);
    if (begin == end) {  // an unbuffered stream: one character at a time
      sb.sbumpc();
      s += Traits::to_char_type(next);
      continue;
    }
    // Take the buffered run up to the next line feed, as far as s has room.
    const std::ptrdiff_t room = String::kMaxLength - s.length();
    const auto scan = static_cast<std::int32_t>(std::min(end - begin, room));
    const void* line_feed = std::memchr(begin, '\n', scan);
    const auto run = line_feed == nullptr
                         ? scan
                         : static_cast<std::int32_t>(
                               static_cast<const char*>(line_feed) - begin);
    s.append(begin, run);
    GetArea::Consume(sb, run);
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const String& s) {
  return os << s.c_str();
}

std::istream& operator>>(std::istream& is, String& s) {
  s = "";
  char c = '\0';
  if (!(is >> c)) return is;
  for (;;) {
    if (s.length() == String::kMaxLength) {
      is.putback(c);
      is.setstate(std::ios::failbit);
      return is;
    }
    s += c;
    if (!is.get(c)) return is;
    if (IsWhitespace(c)) {
      is.putback(c);
      return is;
    }
  }
}

std::istream& getline(std::istream& is, String& s) {
  s = "";
  const std::istream::sentry ready(is, /*noskipws=*/true);
  if (!ready) return is;  // the sentry has set the fail flag
  std::ios::iostate state = std::ios::goodbit;
  try {
    state = ReadLine(*is.rdbuf(), s);
  } catch (...) {
    // A stream buffer that throws reports a read error, as the failed get()
    // would: bad, and fail since it took nothing.
    state = std::ios::badbit | std::ios::failbit;
  }
  if (state != std::ios::goodbit) is.setstate(state);
  return is;
}

std::istream& read(std::istream& is, String& s, std::int32_t n) {
  s = "";
  s.reserve(n);
  const std::istream::sentry ready(is, /*noskipws=*/true);
  if (!ready) return is;  // the sentry has set the fail flag
  std::streamsize got = 0;
  std::ios::iostate state = std::ios::goodbit;
  try {
    got = is.rdbuf()->sgetn(s.buffer_, n);
    if (got < n) state = std::ios::eofbit | std::ios::failbit;
  } catch (...) {
    // A read error, as in getline: what was read before it is not kept.
    got = 0;
    state = std::ios::badbit | std::ios::failbit;
  }
  s.length_ = static_cast<std::int32_t>(got);
  s.buffer_[s.length_] = '\0';
  if (state != std::ios::goodbit) is.setstate(state);
  return is;
}

}  // namespace decrypt
