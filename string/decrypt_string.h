// String is a small text value: one heap buffer holding NUL-terminated text,
// with the character count (length) and the buffer size (capacity, the
// terminating NUL included) kept beside it as signed 32-bit integers.
//
// This header declares all of it; three files define it. decrypt_string.cc
// holds the core: construction, copying, assignment, appending and growth.
// string_io.cc holds stream input and output: operator<<, operator>>,
// getline and read. string_ops.cc holds the operations derived from the
// core: substr, find, concatenation and comparison. Indexing is inline here.
//
// Each String owns its buffer alone; copies are deep, and the buffer is
// released by the destructor or when an operation replaces it. Capacity never
// shrinks except on construction, and appending single characters doubles it,
// which keeps reading a line one character at a time cheap.
//
// The text is the bytes before the first NUL. Copying, output and comparison
// see only the text; the length counts every character stored, so a String
// that was given a NUL character is longer than its text.
//
// Limits: length is at most kMaxLength and capacity at most kMaxCapacity.
// Growing past them prints a diagnostic on standard error and ends the process
// with exit status 1; input operations stop at the limit instead. Indexing
// outside the stored characters ends the process the same way; substr and
// find never fail.

#ifndef DECRYPT_STRING_DECRYPT_STRING_H_
#define DECRYPT_STRING_DECRYPT_STRING_H_

#include <cstdint>
#include <iosfwd>
#include <limits>

#include "string/string_error.h"

namespace decrypt {

class String {
 public:
  // Largest capacity: the buffer size fits a signed 32-bit integer.
  static constexpr std::int32_t kMaxCapacity =
      std::numeric_limits<std::int32_t>::max();
  // Largest length: one byte of the largest buffer holds the NUL.
  static constexpr std::int32_t kMaxLength = kMaxCapacity - 1;

  // An empty string: length 0, capacity 1.
  String();

  // A copy of the C string s: capacity is its length + 1.
  // REQUIRES: s != nullptr (checked by an assertion in every build).
  // Implicit on purpose: a value type, like std::string.
  // cppcheck-suppress noExplicitConstructor
  String(const char* s);  // NOLINT(google-explicit-constructor)

  // A deep copy of other's text; capacity is other.length() + 1.
  String(const String& other);

  ~String();

  // Copies other's text, reusing the buffer when it is large enough.
  String& operator=(const String& other);

  // Copies the C string s, reusing the buffer when it is large enough.
  // REQUIRES: s != nullptr (checked by an assertion in every build).
  String& operator=(const char* s);

  // Makes this the one-character string c (c may be NUL).
  String& operator=(char c);

  // Number of characters stored.
  std::int32_t length() const { return length_; }

  // Size of the buffer in bytes, the terminating NUL included.
  std::int32_t capacity() const { return capacity_; }

  // The text, NUL-terminated; valid until this String next changes.
  const char* c_str() const { return buffer_; }

  // The character at k. REQUIRES: 0 <= k < length(); any other k prints
  // "index out of range: <k> string: <text>" on standard error, exits with 1.
  char operator[](std::int32_t k) const {
    if (!Holds(k)) internal::DieBadIndex(k, buffer_);
    return buffer_[k];
  }

  // The character at k, writable (storing a NUL there ends the text). Checks
  // k as the read-only form does.
  char& operator[](std::int32_t k) {
    if (!Holds(k)) internal::DieBadIndex(k, buffer_);
    return buffer_[k];
  }

  // The characters at pos to pos + n - 1, stored bytes (NULs) included, cut
  // at the end; a negative pos counts as 0. Empty when pos >= length() or
  // n <= 0. The result's capacity is its length + 1.
  String substr(std::int32_t pos, std::int32_t n) const;

  // First position i where the sub.length() bytes at i match sub's text as
  // strncmp compares them (a NUL in both ends the match); -1 if none or sub
  // is longer. An empty sub is found at 0.
  std::int32_t find(const String& sub) const;

  // First position below length() holding c (a NUL too), or -1.
  std::int32_t find(char c) const;

  // Appends other's text; appending a String to itself doubles it.
  String& operator+=(const String& other);

  // Appends one character; capacity doubles when it grows.
  String& operator+=(char c);

  // Appends the n bytes at data, NUL bytes included, leaving length and
  // capacity exactly as n single-character appends would.
  // REQUIRES: n >= 0 and data points at n readable bytes.
  void append(const char* data, std::int32_t n);

  // Makes room for n characters, so that growing to n reallocates nothing.
  // REQUIRES: 0 <= n <= kMaxLength.
  void reserve(std::int32_t n);

  // read() fills the buffer straight from a stream buffer.
  friend std::istream& read(std::istream& is, String& s, std::int32_t n);

 private:
  // Whether k is a valid index: 0 <= k < length_, in one comparison.
  bool Holds(std::int32_t k) const {
    return static_cast<std::uint32_t>(k) < static_cast<std::uint32_t>(length_);
  }

  // Replaces the buffer by one of new_capacity bytes holding the first
  // keep bytes of the old one.
  void Reallocate(std::int32_t new_capacity, std::int32_t keep);

  // Copies n bytes from data to the end of the text and sets the NUL after
  // them. REQUIRES: capacity_ > length_ + n.
  void Store(const char* data, std::int32_t n);

  std::int32_t length_;    // characters stored
  std::int32_t capacity_;  // buffer size, NUL included
  char* buffer_;           // owned; text then NUL
};

// Concatenations: new Strings whose capacity is their length + 1; the operands
// stay unchanged.
// a's characters followed by b's (a + a doubles a).
String operator+(const String& a, const String& b);
// The character c (a NUL too) followed by b's characters.
String operator+(char c, const String& b);
// a's characters followed by the character c.
String operator+(const String& a, char c);

// Comparisons of the texts only, byte by byte as unsigned values like strcmp;
// lengths are not compared, so characters after a stored NUL never count.
bool operator==(const String& a, const String& b);
bool operator!=(const String& a, const String& b);
// a's text sorts before b's text.
bool operator<(const String& a, const String& b);
// Defined from <: a > b is b < a; a <= b is !(b < a); a >= b is !(a < b).
bool operator<=(const String& a, const String& b);
bool operator>(const String& a, const String& b);
bool operator>=(const String& a, const String& b);

// Writes s's text (up to its first NUL) as a C string, so the stream's field
// width and fill apply. Returns os.
std::ostream& operator<<(std::ostream& os, const String& s);

// Reads one word: skips leading whitespace (when the stream skips it), then
// takes characters up to the next whitespace byte, which stays in the stream.
// Leaves s empty and the stream failed when no word is left. Stops with the
// fail flag set, the rest of the word unread, when s reaches kMaxLength.
// Returns is.
std::istream& operator>>(std::istream& is, String& s);

// Reads one line into s: the bytes up to the next line feed, which is
// consumed but not stored, or up to the end of the input, which sets the
// end-of-file and fail flags. Carriage returns are stored like any byte.
// Stops with the fail flag set and end-of-file clear when the line is longer
// than kMaxLength; the rest of the line stays unread. Returns is.
std::istream& getline(std::istream& is, String& s);

// Reads n bytes into s, replacing its characters, as istream::read reads into
// an array: every byte alike, line feeds and NULs included. The bytes go
// straight from the stream buffer into s's buffer, so that a large read from
// a file costs one copy. When the input ends first, s holds what was read and
// the stream has end-of-file and fail set; a stream buffer that throws sets
// bad and fail and leaves s empty. Capacity grows as reserve(n) grows it.
// REQUIRES: 0 <= n <= String::kMaxLength. Returns is.
std::istream& read(std::istream& is, String& s, std::int32_t n);

}  // namespace decrypt

#endif  // DECRYPT_STRING_DECRYPT_STRING_H_
