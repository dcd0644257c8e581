/*
 * Checks that String's stream operations store the same bytes and leave the same flags as standard
 * one-character input would. Each input case runs over FakeStreamBuf with several get-area
 * windows, from 0 (no buffer, so one character per call) to one holding the whole input. This
 * covers both the buffered scan and the one-character path. Results are compared as std::string so
 * that NUL bytes count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <ios>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "string/decrypt_string.h"
#include "string/string_test_support.h"

namespace decrypt {
namespace {

using State = std::ios::iostate;
constexpr State kGood = std::ios::goodbit;
// The flags left when input ran out before the delimiter or count: eof and fail together, as the
// failing get() would leave them.
constexpr State kEofFail = std::ios::eofbit | std::ios::failbit;

using test::FakeStreamBuf;
using test::Stored;

// One getline result; operator== and PrintTo below let EXPECT_EQ compare vectors of them and print
// a mismatch readably.
struct Read {
  std::string stored;  // characters the read stored, NUL bytes included
  State state;         // the stream's flags after it
};

// Reads lines with getline until the stream fails, recording each read.
std::vector<Read> ReadLines(std::istream& in) {
  std::vector<Read> reads;
  // Starts non-empty so each case shows that getline empties the String first, even on a read that
  // stores nothing.
  String line("stale");
  // Runs until the stream is not good, so the last entry is the read that left it not good, with
  // its flags.
  do {
    getline(in, line);
    reads.push_back({Stored(line), in.rdstate()});
  } while (in.good());
  return reads;
}

bool operator==(const Read& a, const Read& b) {
  return a.stored == b.stored && a.state == b.state;
}

void PrintTo(const Read& r, std::ostream* os) {
  *os << '"' << r.stored << "\" state " << r.state;
}

TEST(GetlineTest, ReadsLinesWithTheFlagsOfOneCharacterGets) {
  struct Case {
    std::string input;
    std::vector<Read> reads;
  };
  // A trailing line feed yields one more empty read that fails. Only '\n' ends a line, so '\r',
  // tabs, leading spaces, NULs and high bytes are all stored.
  const Case cases[] = {
      {"", {{"", kEofFail}}},
      {"abc", {{"abc", kEofFail}}},
      {"abc\n", {{"abc", kGood}, {"", kEofFail}}},
      {"\nabc", {{"", kGood}, {"abc", kEofFail}}},
      {"a\r\nb\n\n",
       {{"a\r", kGood}, {"b", kGood}, {"", kGood}, {"", kEofFail}}},
      {std::string("a\0b\n\xE9", 5),
       {{std::string("a\0b", 3), kGood}, {"\xE9", kEofFail}}},
      {"  spaces\tstay \n", {{"  spaces\tstay ", kGood}, {"", kEofFail}}},
  };
  for (const Case& c : cases) {
    // Window 0 takes the one-character path, windows 1 to 3 split lines and delimiters across
    // refills, and 64 holds each input whole.
    for (std::size_t chunk : {0, 1, 2, 3, 64}) {
      SCOPED_TRACE("input \"" + c.input + "\", chunk " + std::to_string(chunk));
      FakeStreamBuf buffer(c.input, {.window = chunk});
      std::istream in(&buffer);
      EXPECT_EQ(ReadLines(in), c.reads);
    }
    std::istringstream in(c.input);
    EXPECT_EQ(ReadLines(in), c.reads);
  }
}

TEST(GetlineTest, AFailedStreamStoresNothing) {
  std::istringstream in("abc\n");
  in.setstate(std::ios::eofbit);
  String line("old");
  getline(in, line);
  EXPECT_EQ(line.length(), 0);
  EXPECT_EQ(in.rdstate(), kEofFail);
}

TEST(GetlineTest, GrowsTheStringAsCharacterAppendsWould) {
  std::istringstream in(std::string(100, 'x') + "\nyz\n");
  String line;
  getline(in, line);
  EXPECT_EQ(line.length(), 100);
  // 100 characters need capacity 101. Growth from 1 goes c to 2c + 2 (1, 4, 10, 22, 46, 94, 190),
  // and 94 holds only 93 characters plus the NUL, so the 94th takes it to 190.
  EXPECT_EQ(line.capacity(), 190);
  getline(in, line);  // the shorter line keeps the capacity
  EXPECT_STREQ(line.c_str(), "yz");
  EXPECT_EQ(line.capacity(), 190);
}

TEST(GetlineTest, ReadsALineLongerThanTheStreamBuffer) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += static_cast<char>('a' + i % 26);
  FakeStreamBuf buffer(text + "\nrest", {.window = 4096});
  std::istream in(&buffer);
  String line;
  getline(in, line);
  EXPECT_EQ(Stored(line), text);
  EXPECT_EQ(in.rdstate(), kGood);
  getline(in, line);
  EXPECT_STREQ(line.c_str(), "rest");
}

TEST(WordInputTest, ReadsOneWordAndLeavesTheWhitespaceAfterIt) {
  struct Case {
    std::string input;
    std::string word;
    State state;
    int next;  // the next character left in the stream, or EOF
  };
  const int eof = std::char_traits<char>::eof();
  // The 63-, 64- and 65-character words straddle the reader's first 64-byte scan for whitespace,
  // and 200 and 300 need that window to widen as the word grows.
  const Case cases[] = {
      {"  hello world", "hello", kGood, ' '},
      {"\t\n\v\f\r word\n", "word", kGood, '\n'},
      {"last", "last", kEofFail, eof},
      {"   ", "", kEofFail, eof},
      {"", "", kEofFail, eof},
      {"\xE9\xA0\x85 x", "\xE9\xA0\x85", kGood, ' '},
      {std::string("a\0b c", 5), std::string("a\0b", 3), kGood, ' '},
      {"a\tb", "a", kGood, '\t'},
      {"a\vb", "a", kGood, '\v'},
      {"a\fb", "a", kGood, '\f'},
      {"a\rb", "a", kGood, '\r'},
      {"a\b\x0E\x1F\x7F x", "a\b\x0E\x1F\x7F", kGood, ' '},  // not whitespace
      // Words around the length that the first scan for whitespace covers.
      {std::string(63, 'w') + "\tx", std::string(63, 'w'), kGood, '\t'},
      {std::string(64, 'w') + "\vx", std::string(64, 'w'), kGood, '\v'},
      {std::string(65, 'w') + "\fx", std::string(65, 'w'), kGood, '\f'},
      {std::string(200, 'w') + "\n", std::string(200, 'w'), kGood, '\n'},
      {std::string(300, 'w'), std::string(300, 'w'), kEofFail, eof},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input \"" + c.input + "\"");
    // Unbuffered first, one character at a time: a byte misjudged there
    // gives a wrong word, where a buffered read might never end. The test
    // stops at its first failure, before it can hang.
    for (const std::size_t chunk : {0U, 1U, 7U, 4096U}) {
      SCOPED_TRACE(chunk);
      FakeStreamBuf buf(c.input, {.window = chunk});
      std::istream in(&buf);
      String word("stale");
      in >> word;
      EXPECT_EQ(Stored(word), c.word);
      EXPECT_EQ(in.rdstate(), c.state);
      // Cleared because peek on a failed stream returns EOF without looking, which would hide the
      // character left behind.
      in.clear();
      EXPECT_EQ(in.peek(), c.next);
      if (HasFailure()) return;
    }
  }
}

TEST(WordInputTest, ReadsConsecutiveWords) {
  std::istringstream in(" one two\tthree\n");
  String a, b, c, d;
  in >> a >> b >> c;
  EXPECT_STREQ(a.c_str(), "one");
  EXPECT_STREQ(b.c_str(), "two");
  EXPECT_STREQ(c.c_str(), "three");
  EXPECT_TRUE(in.good());
  in >> d;
  // Only the final line feed was left, and skipping it reaches the end, so d is emptied and both
  // eof and fail are set.
  EXPECT_EQ(d.length(), 0);
  EXPECT_EQ(in.rdstate(), kEofFail);
}

TEST(StringOutputTest, WritesTheTextWithTheStreamsFormatting) {
  // Length 4, yet written as "ab": operator<< writes c_str(), so output stops at the first NUL.
  String with_nul("ab");
  with_nul += '\0';
  with_nul += 'c';
  struct Case {
    const char* name;
    std::string written;
    std::string expected;
  };
  // Writes each argument in turn with a fold expression, so the manipulators apply to the String
  // that follows them.
  auto write = [](auto&&... manipulators_and_value) {
    std::ostringstream out;
    (out << ... << manipulators_and_value);
    return out.str();
  };
  const Case cases[] = {
      {"plain", write(String("abc")), "abc"},
      {"empty", write(String()), ""},
      {"width", write(std::setw(5), String("ab")), "   ab"},
      {"fill and left",
       write(std::setfill('*'), std::left, std::setw(4), String("ab")), "ab**"},
      {"narrower than the text", write(std::setw(1), String("abc")), "abc"},
      {"up to the first NUL", write(with_nul), "ab"},
      {"high bytes", write(String("\xE9\xFF")), "\xE9\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, c.expected);
  }
}

TEST(ReadTest, ReadsCountedBytesWithTheFlagsOfIstreamRead) {
  struct Case {
    const char* name;
    std::string input;
    std::int32_t n;
    std::string stored;
    State state;
    std::string left;  // what the stream still holds
  };
  // Only the count stops read, so line feeds and NULs are stored. A short input stores what there
  // was and sets eof and fail, and n of 0 leaves the stream untouched.
  const Case cases[] = {
      {"all of it", "abc", 3, "abc", kGood, ""},
      {"part of it", "abcdef", 4, "abcd", kGood, "ef"},
      {"line feeds and NULs alike", std::string("a\nb\0c\n", 6), 5,
       std::string("a\nb\0c", 5), kGood, "\n"},
      {"past the end", "ab", 5, "ab", kEofFail, ""},
      {"empty input", "", 1, "", kEofFail, ""},
      {"nothing asked", "ab", 0, "", kGood, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t chunk : {0U, 1U, 4096U}) {
      SCOPED_TRACE(chunk);
      FakeStreamBuf buf(c.input, {.window = chunk});
      std::istream in(&buf);
      String s("stale text");
      read(in, s, c.n);
      EXPECT_EQ(Stored(s), c.stored);
      EXPECT_STREQ(s.c_str(), c.stored.c_str()) << "the text ends after it";
      EXPECT_EQ(in.rdstate(), c.state);
      in.clear();
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.left);
    }
  }
}

TEST(ReadTest, GrowsTheStringAsReserveWould) {
  std::istringstream in(std::string(100, 'x'));
  String roomy("a text of twenty-one");  // capacity 21
  read(in, roomy, 10);
  // Capacity 21 already holds 10 characters plus the NUL, so it is kept.
  EXPECT_EQ(roomy.capacity(), 21);
  EXPECT_STREQ(roomy.c_str(), "xxxxxxxxxx");
  String small("ab");
  read(in, small, 50);
  // Reserve grows to exactly n + 1 = 51, and the read continues from the 11th 'x' of the stream.
  EXPECT_EQ(small.capacity(), 51);
  EXPECT_EQ(Stored(small), std::string(50, 'x'));
}

TEST(ReadTest, AFailedStreamStoresNothing) {
  std::istringstream in("abc");
  // With eof already set the sentry fails, so read adds fail, stores nothing and still empties s.
  in.setstate(std::ios::eofbit);
  String s("old");
  read(in, s, 2);
  EXPECT_EQ(Stored(s), "");
  EXPECT_EQ(in.rdstate(), kEofFail);
}

}  // namespace
}  // namespace decrypt
