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

// The first whitespace byte in [begin, end), or end. One memchr per
// whitespace byte, each stopping at the nearest one found so far, goes
// through a long word many times faster than a loop over its bytes.
const char* FindWhitespace(const char* begin, const char* end) {
  for (const char c : {' ', '\n', '\t', '\r', '\v', '\f'}) {
    const void* found =
        std::memchr(begin, c, static_cast<std::size_t>(end - begin));
    if (found != nullptr) end = static_cast<const char*>(found);
  }
  return end;
}

// Bytes that word input scans at least, once a word's first character is in.
constexpr std::ptrdiff_t kShortWord = 64;

// Opens the protected get area of any stream buffer, so that getline and
// word input can scan the buffered bytes for the end of a line or a word in
// place rather than take them one virtual call at a time. Naming the members
// through this derived class is what the language allows; the pointers then
// apply to any std::streambuf.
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

// Word input's loop after the word's first character, run once the stream
// is known to be good. Takes characters up to the next whitespace byte, which
// stays unread, and returns the flags that one-character gets would have
// left: end-of-file and fail when the input ended, fail alone when the word
// is longer than a String can hold.
std::ios::iostate ReadRestOfWord(std::streambuf& sb, String& s) {
  using Traits = std::streambuf::traits_type;
  for (;;) {
    const int next = sb.sgetc();  // refills the get area when it is empty
    if (next == Traits::eof()) return std::ios::eofbit | std::ios::failbit;
    if (IsWhitespace(Traits::to_char_type(next))) return std::ios::goodbit;
    if (s.length() == String::kMaxLength) return std::ios::failbit;
    const char* begin = GetArea::Begin(sb);
    const char* end = GetArea::End(sb);
    if (begin == end) {  // an unbuffered stream: one character at a time
      sb.sbumpc();
      s += Traits::to_char_type(next);
      continue;
    }
    // Take the buffered run up to the next whitespace, as far as s has room.
    // The scan grows with the word, so a short word costs a short scan.
    const std::ptrdiff_t room = String::kMaxLength - s.length();
    const std::ptrdiff_t scan = std::min(
        {end - begin, room, std::max<std::ptrdiff_t>(kShortWord, s.length())});
    const auto run =
        static_cast<std::int32_t>(FindWhitespace(begin, begin + scan) - begin);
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
  if (!(is >> c)) return is;  // skips whitespace as the stream is set to
  s += c;
  std::ios::iostate state = std::ios::goodbit;
  try {
    state = ReadRestOfWord(*is.rdbuf(), s);
  } catch (...) {
    // A stream buffer that throws reports a read error, as a failed get()
    // would: bad, and fail since it took nothing.
    state = std::ios::badbit | std::ios::failbit;
  }
  if (state != std::ios::goodbit) is.setstate(state);
  return is;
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
