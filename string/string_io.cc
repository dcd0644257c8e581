// Stream input and output of String.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>

#include "string/decrypt_string.h"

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

// What ends a line: a line feed, taken from the stream but not stored.
struct LineEnd {
  static constexpr bool kTaken = true;
  static bool Is(char c) { return c == '\n'; }
  // The first line feed in [begin, end), or end.
  static const char* Find(const char* begin, const char* end,
                          std::int32_t /*read_so_far*/) {
    const void* found =
        std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
    return found == nullptr ? end : static_cast<const char*>(found);
  }
};

// What ends a word: a whitespace byte, left in the stream.
struct WordEnd {
  static constexpr bool kTaken = false;
  static bool Is(char c) { return IsWhitespace(c); }
  // The first whitespace byte in [begin, end), or where the scan stopped:
  // it looks no further ahead than the word is long so far (64 bytes at
  // least), so that a short word costs a short scan.
  static const char* Find(const char* begin, const char* end,
                          std::int32_t read_so_far) {
    const std::ptrdiff_t window = std::max(read_so_far, std::int32_t{64});
    return FindWhitespace(begin, begin + std::min(end - begin, window));
  }
};

// The loop of getline and word input, run once the stream is known to be
// good: takes characters up to the first that End ends the text at. Returns
// the flags that one-character gets would have left: end-of-file and fail
// when the input ended, fail alone when the text is longer than a String can
// hold (the rest stays unread).
template <typename End>
std::ios::iostate ReadUntil(std::streambuf& sb, String& s) {
  using Traits = std::streambuf::traits_type;
  for (;;) {
    const int next = sb.sgetc();  // refills the get area when it is empty
    if (next == Traits::eof()) return std::ios::eofbit | std::ios::failbit;
    if (End::Is(Traits::to_char_type(next))) {
      if (End::kTaken) sb.sbumpc();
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
    // Take the buffered run up to the end of the text, as far as s has room.
    const std::ptrdiff_t room = String::kMaxLength - s.length();
    const char* stop =
        End::Find(begin, begin + std::min(end - begin, room), s.length());
    const auto run = static_cast<std::int32_t>(stop - begin);
    s.append(begin, run);
    GetArea::Consume(sb, run);
  }
}

// Runs read, which returns the flags it leaves, and sets them on is. A
// stream buffer that throws reports a read error, as a failed get() would:
// bad, and fail since it took nothing.
template <typename Read>
void SetStateAfter(std::istream& is, Read read) {
  std::ios::iostate state = std::ios::goodbit;
  try {
    state = read();
  } catch (...) {
    state = std::ios::badbit | std::ios::failbit;
  }
  if (state != std::ios::goodbit) is.setstate(state);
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
  SetStateAfter(is, [&] { return ReadUntil<WordEnd>(*is.rdbuf(), s); });
  return is;
}

std::istream& getline(std::istream& is, String& s) {
  s = "";
  const std::istream::sentry ready(is, /*noskipws=*/true);
  if (!ready) return is;  // the sentry has set the fail flag
  SetStateAfter(is, [&] { return ReadUntil<LineEnd>(*is.rdbuf(), s); });
  return is;
}

std::istream& read(std::istream& is, String& s, std::int32_t n) {
  s = "";
  const std::istream::sentry ready(is, /*noskipws=*/true);
  if (!ready) return is;  // the sentry has set the fail flag
  s.reserve(n);
  SetStateAfter(is, [&] {
    const std::streamsize got = is.rdbuf()->sgetn(s.buffer_, n);
    s.length_ = static_cast<std::int32_t>(got);
    s.buffer_[s.length_] = '\0';
    return got < n ? std::ios::eofbit | std::ios::failbit : std::ios::goodbit;
  });
  if (is.bad()) s = "";  // how much a throwing buffer handed out is unknown
  return is;
}

}  // namespace decrypt
