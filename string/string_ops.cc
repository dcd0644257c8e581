// The operations derived from String's core: substr, find, concatenation and
// comparison. Indexing is inline in the header.

#include <algorithm>
#include <cstring>
#include <string_view>

#include "string/decrypt_string.h"

namespace decrypt {

String String::substr(std::int32_t pos, std::int32_t n) const {
  pos = std::max(pos, 0);
  String result("");
  if (pos >= length_) return result;
  const std::int64_t last =
      std::min<std::int64_t>(std::int64_t{pos} + n - 1, length_ - 1);
  const auto count =
      static_cast<std::int32_t>(std::max<std::int64_t>(last - pos + 1, 0));
  result.reserve(count);  // capacity count + 1, so append reallocates nothing
  result.append(buffer_ + pos, count);
  return result;
}

// A match at i is a bounded comparison of sub.length() bytes that also stops
// early at a NUL in both. It therefore needs exactly the bytes of sub up to
// and including its first NUL (or all of them when there is none), and a
// plain byte search for those finds the same first i.
std::int32_t String::find(const String& sub) const {
  const std::int32_t limit = length_ - sub.length_;
  if (limit < 0) return -1;
  const std::size_t text = std::strlen(sub.buffer_);
  const std::size_t needle_size =
      std::min(text + 1, static_cast<std::size_t>(sub.length_));
  const std::string_view needle(sub.buffer_, needle_size);
  const std::string_view hay(buffer_, limit + needle_size);
  const std::size_t i = hay.find(needle);
  return i == std::string_view::npos ? -1 : static_cast<std::int32_t>(i);
}

std::int32_t String::find(char c) const {
  const void* hit = std::memchr(buffer_, c, length_);
  if (hit == nullptr) return -1;
  return static_cast<std::int32_t>(static_cast<const char*>(hit) - buffer_);
}

// Each concatenation returns a copy of its working value rather than the
// value itself: the copy has capacity length + 1, while returning the working
// value (elided by the compiler) would hand back whatever capacity the append
// grew it to.

String operator+(const String& a, const String& b) {
  String working(a);
  working += b;
  return String(working);
}

String operator+(char c, const String& b) {
  String working;
  working = c;
  working += b;
  return String(working);
}

String operator+(const String& a, char c) {
  String working(a);
  working += c;
  return String(working);
}

bool operator==(const String& a, const String& b) {
  return std::strcmp(a.c_str(), b.c_str()) == 0;
}

bool operator!=(const String& a, const String& b) { return !(a == b); }

bool operator<(const String& a, const String& b) {
  return std::strcmp(a.c_str(), b.c_str()) < 0;
}

bool operator<=(const String& a, const String& b) { return !(b < a); }

bool operator>(const String& a, const String& b) { return b < a; }

bool operator>=(const String& a, const String& b) { return !(a < b); }

}  // namespace decrypt
