// Fuzz target for the stream input of String: getline, word input (>>) and
// read(), several in a row on one stream, against a model that follows their
// definitions (one character at a time, or istream::read's) on a std::string.
// After every step it compares the String's text, length and capacity, the
// stream's end-of-file, fail and bad flags, and how far the stream has been
// read.
//
// The stream reads from a std::stringbuf, as a std::istringstream does, or
// from a FakeStreamBuf: a stream buffer with no get area, which hands out
// every character through underflow and uflow (the unbuffered path of
// getline), or with a get area of 1 to 8 bytes. A FakeStreamBuf can also
// throw where its text ends, as a buffer whose device fails does.
//
// Input layout: byte 0 chooses the stream; byte 1 the number of steps (1 to
// 16); then one byte per step chooses it: getline, word input, read() of 0
// to 19 bytes, clearing the flags or flipping skipws. Every remaining byte is
// the stream's text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "string/decrypt_string.h"
#include "string/string_test_support.h"

namespace {

using decrypt::fuzz::FuzzInput;

using decrypt::test::FakeStream;
using decrypt::test::FakeStreamBuf;
using decrypt::test::IsWhitespaceByte;

// The String as the model sees it: every byte stored, and the capacity that
// character appends leave.
struct LineModel {
  std::string bytes;
  std::int32_t capacity = 1;

  void Clear() { bytes.clear(); }  // assigning "" keeps the capacity

  void Append(char c) {
    const auto length = static_cast<std::int32_t>(bytes.size()) + 1;
    if (length >= capacity) capacity = 2 * (length + 1);
    bytes += c;
  }
};

// The stream as the model sees it. Its members are the library's building
// blocks that getline and word input are defined by, with the flags that
// libstdc++ leaves, throwing buffers included.
struct StreamModel {
  std::string_view text;
  std::size_t position = 0;
  std::ios::iostate state = std::ios::goodbit;
  bool skipws = true;
  bool throws = false;  // whether reading at the end throws

  bool AtEnd() const { return position == text.size(); }

  // The flags that reading at the end sets; `caught_alone` is for the one
  // place where the library records a throw without the fail flag.
  std::ios::iostate EndFlags(bool caught_alone = false) const {
    if (!throws) return std::ios::eofbit | std::ios::failbit;
    return caught_alone ? std::ios::badbit
                        : std::ios::badbit | std::ios::failbit;
  }

  // istream::get(char&): one character, skipping nothing.
  bool Get(char& c) {
    if (state != std::ios::goodbit) {
      state |= std::ios::failbit;
      return false;
    }
    if (AtEnd()) {
      state |= EndFlags();
      return false;
    }
    c = text[position++];
    return true;
  }

  // operator>>(istream&, char&): skips whitespace when skipws is set.
  bool Extract(char& c) {
    if (state != std::ios::goodbit) {
      state |= std::ios::failbit;
      return false;
    }
    while (skipws && !AtEnd() && IsWhitespaceByte(text[position])) ++position;
    if (AtEnd()) {
      // With skipws the sentry meets the end (and records a throw with the
      // fail flag); without, the extraction itself does.
      state |= EndFlags(/*caught_alone=*/!skipws);
      return false;
    }
    c = text[position++];
    return true;
  }

  // istream::putback(c) right after a successful get.
  void Putback() { --position; }
};

// getline as defined: one get at a time, up to a line feed or a failed get.
void ModelGetline(StreamModel& in, LineModel& line) {
  line.Clear();
  char c = '\0';
  while (in.Get(c) && c != '\n') line.Append(c);
}

// Word input as defined: a skipping extraction, then gets up to whitespace,
// which is put back.
void ModelWord(StreamModel& in, LineModel& line) {
  line.Clear();
  char c = '\0';
  if (!in.Extract(c)) return;
  for (;;) {
    line.Append(c);
    if (!in.Get(c)) return;
    if (IsWhitespaceByte(c)) {
      in.Putback();
      return;
    }
  }
}

// read() as defined: on a good stream, room for n characters as reserve(n)
// makes it, then up to n bytes of any value; when the text ends first, the
// flags of reading at the end, and a buffer that throws there leaves s
// empty.
void ModelRead(StreamModel& in, LineModel& line, std::int32_t n) {
  line.Clear();
  if (in.state != std::ios::goodbit) {
    in.state |= std::ios::failbit;
    return;
  }
  line.capacity = std::max(line.capacity, n + 1);
  const auto wanted = static_cast<std::size_t>(n);
  const std::size_t got = std::min(wanted, in.text.size() - in.position);
  line.bytes = std::string(in.text.substr(in.position, got));
  in.position += got;
  if (got == wanted) return;
  in.state |= in.EndFlags();
  if (in.throws) line.Clear();
}

// How far a std::stringbuf, or else the FakeStreamBuf, has been read.
std::size_t PositionOf(std::stringbuf* string_buf, const FakeStreamBuf* buf) {
  if (buf != nullptr) return buf->Position();
  const auto pos = string_buf->pubseekoff(0, std::ios::cur, std::ios::in);
  FUZZ_CHECK(pos >= 0);
  return static_cast<std::size_t>(pos);
}

void CheckSame(const decrypt::String& s, const LineModel& line) {
  FUZZ_CHECK(s.length() == static_cast<std::int32_t>(line.bytes.size()));
  FUZZ_CHECK(s.capacity() == line.capacity);
  FUZZ_CHECK(std::string_view(s.c_str()) ==
             std::string_view(line.bytes.c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzInput input(data, size);
  const std::size_t kind = input.Below(19);
  std::string steps(input.Take(1 + input.Below(16)));
  StreamModel model;
  model.text = input.Rest();

  // Kind 0 is a std::stringbuf; 1 to 18 a FakeStreamBuf, with a get area
  // of (kind - 1) % 9 bytes, throwing from kind 10 on.
  std::stringbuf string_buf(std::string(model.text), std::ios::in);
  std::optional<FakeStreamBuf> buf;
  if (kind != 0) {
    model.throws = kind >= 10;
    buf.emplace(model.text, FakeStream{.window = (kind - 1) % 9,
                                       .read_fails = model.throws});
  }
  std::istream in(buf ? static_cast<std::streambuf*>(&*buf) : &string_buf);

  decrypt::String s;
  LineModel line;
  for (const char step : steps) {
    const auto choice = static_cast<unsigned char>(step);
    switch (choice % 9) {
      case 0:
      case 1:
      case 2:
        decrypt::getline(in, s);
        ModelGetline(model, line);
        break;
      case 3:
      case 4:
      case 5:
        in >> s;
        ModelWord(model, line);
        break;
      case 6:
        in.clear();
        model.state = std::ios::goodbit;
        break;
      case 7: {
        const auto n = static_cast<std::int32_t>(choice / 9 % 20);
        decrypt::read(in, s, n);
        ModelRead(model, line, n);
        break;
      }
      default:
        model.skipws = !model.skipws;
        if (model.skipws) {
          in.setf(std::ios::skipws);
        } else {
          in.unsetf(std::ios::skipws);
        }
        break;
    }
    CheckSame(s, line);
    FUZZ_CHECK(in.rdstate() == model.state);
    FUZZ_CHECK(PositionOf(&string_buf, buf ? &*buf : nullptr) ==
               model.position);
  }
  return 0;
}
