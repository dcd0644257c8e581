// getline and word input on a stream buffer that fails: its underflow throws
// once the text is used up, as a buffer over a failing device does.

#include <gtest/gtest.h>

#include <ios>
#include <istream>

#include "string/decrypt_string.h"
#include "string/string_test_support.h"

namespace decrypt {
namespace {

using test::FakeStreamBuf;

// Hands out its text through a get area, then fails instead of ending.
constexpr test::FakeStream kFailing = {.read_fails = true};

// A failed read leaves bad and fail set, as the failed get() that ends the
// line would, whether or not characters were stored before it.
TEST(GetlineOnFailingBufTest, StoresWhatWasReadAndSetsBadAndFail) {
  const struct {
    const char* text;
    const char* line;  // what getline stores before the failure
  } kCases[] = {{"", ""}, {"ab", "ab"}, {"a\rb", "a\rb"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    FakeStreamBuf buf(c.text, kFailing);
    std::istream in(&buf);
    String s("old");
    getline(in, s);
    EXPECT_STREQ(s.c_str(), c.line);
    EXPECT_EQ(in.rdstate(), std::ios::badbit | std::ios::failbit);
  }
}

TEST(GetlineOnFailingBufTest, CompleteLineIsUnaffected) {
  FakeStreamBuf buf("ab\ncd", kFailing);
  std::istream in(&buf);
  String s;
  getline(in, s);
  EXPECT_STREQ(s.c_str(), "ab");
  EXPECT_TRUE(in.good());
}

// read() cannot tell how much the stream buffer handed out before it threw,
// so it keeps nothing.
TEST(ReadOnFailingBufTest, StoresNothingAndSetsBadAndFail) {
  for (const char* text : {"", "ab"}) {
    SCOPED_TRACE(text);
    FakeStreamBuf buf(text, kFailing);
    std::istream in(&buf);
    String s("old");
    read(in, s, 5);
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s.length(), 0);
    EXPECT_EQ(in.rdstate(), std::ios::badbit | std::ios::failbit);
  }
}

}  // namespace
}  // namespace decrypt
