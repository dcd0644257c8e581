/*
 * Implements the test helpers. Stored copies a String by its length, so bytes after a NUL are
 * kept. FakeStreamBuf serves its text in one of two ways. With a window, underflow fills a get
 * area and next_ marks where that area ends. With a window of 0, underflow peeks at next_ and
 * uflow takes that byte and advances next_. Seeking to 0 resets both forms.
 */
#include "string/string_test_support.h"

#include <algorithm>
#include <cerrno>
#include <ios>

namespace decrypt::test {

std::string Stored(const String& s) {
  return std::string(s.c_str(), static_cast<std::size_t>(s.length()));
}

bool IsWhitespaceByte(char c) {
  return kWhitespaceBytes.find(c) != std::string_view::npos;
}

FakeStreamBuf::FakeStreamBuf(std::string_view text, FakeStream how)
    : text_(new char[text.size()]), size_(text.size()), how_(how) {
  text.copy(text_.get(), size_);
}

std::size_t FakeStreamBuf::Position() const {
  if (how_.window == 0 || gptr() == nullptr) return next_;
  return static_cast<std::size_t>(gptr() - text_.get());
}

FakeStreamBuf::int_type FakeStreamBuf::underflow() {
  if (how_.window == 0) return next_ == size_ ? End() : Char(next_);
  if (gptr() != nullptr && gptr() < egptr()) return Char(Position());
  if (next_ == size_) return End();
  char* base = text_.get();
  // min keeps the area inside the text and stops next_ plus kWholeText from overflowing.
  const std::size_t end = next_ + std::min(how_.window, size_ - next_);
  // The area starts one byte early so that byte can be put back. With window 4, size 10 and next_
  // 4, the area covers 3 to 8 and reading resumes at 4.
  setg(base + (next_ == 0 ? 0 : next_ - 1), base + next_, base + end);
  const int_type c = Char(next_);
  next_ = end;
  return c;
}

FakeStreamBuf::int_type FakeStreamBuf::uflow() {
  if (how_.window != 0) return std::streambuf::uflow();
  if (next_ == size_) return End();
  return Char(next_++);
}

FakeStreamBuf::int_type FakeStreamBuf::pbackfail(int_type c) {
  // Only the unbuffered form gets here with room to put back.
  if (how_.window != 0 || next_ == 0) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof()) &&
      !traits_type::eq_int_type(c, Char(next_ - 1))) {
    return traits_type::eof();
  }
  return Char(--next_);
}

FakeStreamBuf::pos_type FakeStreamBuf::seekpos(pos_type pos,
                                               std::ios::openmode /*which*/) {
  if (how_.seek_fails || pos != pos_type(0)) {
    errno = ESPIPE;
    return pos_type(off_type(-1));
  }
  next_ = 0;
  // Clearing the get area makes Position and underflow go by next_ again.
  setg(nullptr, nullptr, nullptr);
  return pos;
}

FakeStreamBuf::int_type FakeStreamBuf::Char(std::size_t i) const {
  return traits_type::to_int_type(text_[i]);
}

FakeStreamBuf::int_type FakeStreamBuf::End() const {
  if (how_.read_fails) {
    errno = EIO;
    throw std::ios_base::failure("read error");
  }
  return traits_type::eof();
}

}  // namespace decrypt::test
