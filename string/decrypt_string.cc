// The null C string check is a caller's broken precondition, not a debugging
// aid: it stays on in every build, release builds included.
#undef NDEBUG
#include <cassert>

#include "string/decrypt_string.h"

#include <algorithm>
#include <cstring>

#include "string/string_error.h"

namespace decrypt {
namespace {

// Length of the C string s, which must fit in a String.
std::int32_t CheckedLength(const char* s) {
  const std::size_t n = std::strlen(s);
  if (n > static_cast<std::size_t>(String::kMaxLength)) {
    internal::DieTooLong(static_cast<std::int64_t>(n));
  }
  return static_cast<std::int32_t>(n);
}

// The capacity that single-character appends leave once a String of
// `capacity` has grown to `new_length`: each append that reaches the capacity
// C grows it to 2 * (C + 1), clamped at the largest capacity.
// REQUIRES: new_length <= String::kMaxLength.
std::int32_t CapacityAfterCharAppends(std::int32_t capacity,
                                      std::int64_t new_length) {
  std::int64_t c = capacity;
  while (new_length >= c) {
    c = std::min<std::int64_t>(2 * (c + 1), String::kMaxCapacity);
  }
  return static_cast<std::int32_t>(c);
}

// Dies unless a String of `length` characters can grow by `n`.
std::int64_t CheckedSum(std::int32_t length, std::int64_t n) {
  const std::int64_t sum = length + n;
  if (sum > String::kMaxLength) internal::DieTooLong(sum);
  return sum;
}

// A new, uninitialised buffer of exactly `capacity` bytes. Throws
// std::bad_alloc when there is no memory for it.
char* NewBuffer(std::int32_t capacity) {
  return new char[static_cast<std::size_t>(capacity)];
}

}  // namespace

String::String() : length_(0), capacity_(1), buffer_(NewBuffer(1)) {
  buffer_[0] = '\0';
}

String::String(const char* s) : length_(0), capacity_(1), buffer_(nullptr) {
  assert(s != 0);  // NOLINT(modernize-use-nullptr): the message reads so
  length_ = CheckedLength(s);
  capacity_ = length_ + 1;
  buffer_ = NewBuffer(capacity_);
  std::memcpy(buffer_, s, capacity_);
}

String::String(const String& other)
    : length_(other.length_),
      capacity_(other.length_ + 1),
      buffer_(NewBuffer(capacity_)) {
  std::memcpy(buffer_, other.buffer_, capacity_);
}

String::~String() { delete[] buffer_; }

String& String::operator=(const String& other) {
  if (this == &other) return *this;
  if (capacity_ < other.length_ + 1) Reallocate(other.length_ + 1, 0);
  std::memcpy(buffer_, other.buffer_, other.length_ + 1);
  length_ = other.length_;
  return *this;
}

String& String::operator=(const char* s) {
  assert(s != 0);  // NOLINT(modernize-use-nullptr): the message reads so
  const std::int32_t n = CheckedLength(s);
  if (capacity_ < n + 1) Reallocate(n + 1, 0);
  std::memmove(buffer_, s, n + 1);  // s may lie inside this very buffer
  length_ = n;
  return *this;
}

String& String::operator=(char c) {
  if (capacity_ < 2) Reallocate(2, 0);
  buffer_[0] = c;
  buffer_[1] = '\0';
  length_ = 1;
  return *this;
}

String& String::operator+=(const String& other) {
  const std::int32_t n = other.length_;  // read first: other may be *this
  const std::int64_t new_length = CheckedSum(length_, n);
  if (new_length >= capacity_) {
    std::int64_t grown = new_length + 1;
    if (n == 1) grown = std::min<std::int64_t>(2 * grown, kMaxCapacity);
    Reallocate(static_cast<std::int32_t>(grown), length_);
  }
  Store(other.buffer_, n);  // after a reallocation of *this, the new buffer
  return *this;
}

String& String::operator+=(char c) {
  append(&c, 1);
  return *this;
}

void String::append(const char* data, std::int32_t n) {
  const std::int64_t new_length = CheckedSum(length_, n);
  if (new_length >= capacity_) {
    Reallocate(CapacityAfterCharAppends(capacity_, new_length), length_);
  }
  Store(data, n);
}

void String::reserve(std::int32_t n) {
  if (n > kMaxLength) internal::DieTooLong(n);
  if (n >= capacity_) Reallocate(n + 1, length_ + 1);
}

void String::Reallocate(std::int32_t new_capacity, std::int32_t keep) {
  char* fresh = NewBuffer(new_capacity);
  std::memcpy(fresh, buffer_, keep);
  delete[] buffer_;
  buffer_ = fresh;
  capacity_ = new_capacity;
}

void String::Store(const char* data, std::int32_t n) {
  std::memcpy(buffer_ + length_, data, n);
  length_ += n;
  buffer_[length_] = '\0';
}

}  // namespace decrypt
