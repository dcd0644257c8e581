#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "string/decrypt_string.h"
#include "string/string_test_support.h"

namespace decrypt {
namespace {

using namespace std::string_literals;

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// A path in the temporary folder that no other run uses: copies of the suite
// (ctest -j, several builds side by side) each name their own file.
std::string UniqueTemporaryPath(const std::string& stem) {
  std::random_device seed;
  std::mt19937_64 random((std::uint64_t{seed()} << 32) ^ seed());
  std::ostringstream name;
  name << ::testing::TempDir() << "string_ops_test-" << stem << '-' << std::hex
       << random() << ".txt";
  return name.str();
}

// The value of environment variable `name`, set to a UniqueTemporaryPath()
// unless this process inherited it: a death test child that runs the test
// again from its start (the "threadsafe" style) finds its parent's path.
std::string PathSharedWithDeathTestChild(const char* name,
                                         const std::string& stem) {
  if (const char* inherited = std::getenv(name)) return inherited;
  std::string path = UniqueTemporaryPath(stem);
#ifdef _WIN32
  _putenv_s(name, path.c_str());
#else
  setenv(name, path.c_str(), 1);
#endif
  return path;
}

// A String holding exactly the bytes of s, NUL bytes included.
String Bytes(const std::string& s) {
  String result;
  result.append(s.data(), static_cast<std::int32_t>(s.size()));
  return result;
}

using test::Stored;

// --- Indexing ---------------------------------------------------------------

TEST(StringIndexTest, ReadsEveryStoredByteIncludingThoseAfterANul) {
  const String s = Bytes("a\0\xE9"s);
  EXPECT_EQ(s[0], 'a');
  EXPECT_EQ(s[1], '\0');
  EXPECT_EQ(s[2], '\xE9');
}

TEST(StringIndexTest, WritableFormChangesTheCharacter) {
  String s("abc");
  s[1] = 'X';
  EXPECT_STREQ(s.c_str(), "aXc");
  s[0] = '\0';  // the text now ends at once, the length stays
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_EQ(s.length(), 3);
  EXPECT_EQ(s[2], 'c');
}

// A bad index on either form: the exact diagnostic on standard error, then
// exit status 1.
struct BadIndexCase {
  std::string bytes;  // what the String stores
  std::int32_t index;
  std::string shown;  // the text the diagnostic shows
};

const BadIndexCase kBadIndexCases[] = {
    {"ab", -1, "ab"},
    {"ab", 2, "ab"},  // index == length
    {"ab", kInt32Max, "ab"},
    {"ab", kInt32Min, "ab"},
    {"", 0, ""},
    {"", -1, ""},
    {"", 1, ""},
    {"ab\0cd"s, 5, "ab"},  // only the text before the NUL is shown
};

std::string ExpectedDiagnostic(const BadIndexCase& c) {
  return "^index out of range: " + std::to_string(c.index) +
         " string: " + c.shown + "\n$";
}

class StringIndexDeathTest : public ::testing::Test {
 protected:
  // Under a user-mode emulator the test program cannot exec itself (there
  // is no binfmt_misc to start it), so death tests fork alone there.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, DECRYPT_EMULATED ? "fast" : "threadsafe");
  }
};

TEST_F(StringIndexDeathTest, ReadOnlyFormRejectsBadIndex) {
  for (const BadIndexCase& c : kBadIndexCases) {
    SCOPED_TRACE("index " + std::to_string(c.index));
    const String s = Bytes(c.bytes);
    EXPECT_EXIT(static_cast<void>(s[c.index]), ::testing::ExitedWithCode(1),
                ExpectedDiagnostic(c));
  }
}

TEST_F(StringIndexDeathTest, WritableFormRejectsBadIndex) {
  for (const BadIndexCase& c : kBadIndexCases) {
    SCOPED_TRACE("index " + std::to_string(c.index));
    String s = Bytes(c.bytes);
    EXPECT_EXIT(s[c.index] = 'x', ::testing::ExitedWithCode(1),
                ExpectedDiagnostic(c));
  }
}

// The process ends through the normal exit path: output still buffered for
// standard output is written out. Standard error is untied from standard
// output first, so the flush that its tie would do cannot hide a missing one.
TEST_F(StringIndexDeathTest, BadIndexFlushesBufferedStandardOutput) {
  const std::string path = PathSharedWithDeathTestChild(
      "DECRYPT_TEST_BAD_INDEX_STDOUT", "bad_index_stdout");
  EXPECT_EXIT(
      {
        std::cout.flush();
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::abort();
        std::cerr.tie(nullptr);
        std::cout << "written before";
        const String s("ab");
        static_cast<void>(s[2]);
      },
      ::testing::ExitedWithCode(1), "^index out of range: 2 string: ab\n$");
  std::ifstream written(path);
  const std::string contents((std::istreambuf_iterator<char>(written)),
                             std::istreambuf_iterator<char>());
  EXPECT_EQ(contents, "written before");
  std::remove(path.c_str());
}

// --- substr -----------------------------------------------------------------

TEST(StringSubstrTest, ClampsPositionAndCount) {
  struct Case {
    std::int32_t pos;
    std::int32_t n;
    const char* expected;
  };
  const Case cases[] = {
      {0, 6, "abcdef"},
      {2, 3, "cde"},
      {-3, 2, "ab"},
      {4, 10, "ef"},
      {6, 1, ""},
      {7, 1, ""},
      {kInt32Max, 1, ""},
      {1, 0, ""},
      {1, -1, ""},
      {5, 1, "f"},
      {1, kInt32Max, "bcdef"},
      {0, kInt32Min, ""},
      {kInt32Min, 3, "abc"},
  };
  const String s("abcdef");
  for (const Case& c : cases) {
    SCOPED_TRACE("substr(" + std::to_string(c.pos) + ", " +
                 std::to_string(c.n) + ")");
    const String sub = s.substr(c.pos, c.n);
    EXPECT_STREQ(sub.c_str(), c.expected);
    EXPECT_EQ(sub.length(), static_cast<std::int32_t>(std::strlen(c.expected)));
    EXPECT_EQ(sub.capacity(), sub.length() + 1);
  }
  EXPECT_STREQ(s.c_str(), "abcdef");
}

TEST(StringSubstrTest, OfEmptyStringIsEmpty) {
  const String sub = String().substr(0, 5);
  EXPECT_EQ(sub.length(), 0);
  EXPECT_EQ(sub.capacity(), 1);
}

TEST(StringSubstrTest, TakesStoredNulBytes) {
  const String sub = Bytes("ab\0cd"s).substr(1, 3);
  EXPECT_EQ(Stored(sub), "b\0c"s);
  EXPECT_EQ(sub.capacity(), 4);
}

// --- find -------------------------------------------------------------------

// The reference meaning of find(sub): the first i <= length - sub.length()
// where the sub.length() bytes at i compare equal to sub's text with strncmp.
std::int32_t ReferenceFind(const String& s, const String& sub) {
  for (std::int32_t i = 0; i <= s.length() - sub.length(); ++i) {
    if (std::strncmp(s.c_str() + i, sub.c_str(),
                     static_cast<std::size_t>(sub.length())) == 0) {
      return i;
    }
  }
  return -1;
}

TEST(StringFindTest, FindsFirstMatchOfString) {
  struct Case {
    std::string hay;
    std::string sub;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"abcdef", "", 0},
      {"", "", 0},
      {"ab", "abc", -1},
      {"", "a", -1},
      {"abcbc", "bc", 1},
      {"abc", "abc", 0},
      {"abc", "c", 2},  // at the last possible position
      {"abc", "x", -1},
      {"aab", "ab", 1},
      {"a\xE9\xFF", "\xFF", 2},
      {"\x80\x81", "\x81", 1},
      // Bounded C-string comparison: a NUL in both ends the match early, so
      // the bytes of sub after its first NUL never count.
      {"ab\0cd"s, "b\0z"s, 1},
      {"ab\0cd"s, "\0c"s, 2},
      {"a\0b"s, "\0b"s, 1},
      {"abc", "b\0"s, -1},  // 'c' meets sub's NUL
      {"a\0b"s, "ab", -1},  // the stored NUL meets 'b'
      {"ab\0"s, "b\0"s, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("find of " + std::to_string(c.sub.size()) + " bytes in " +
                 std::to_string(c.hay.size()));
    const String hay = Bytes(c.hay);
    const String sub = Bytes(c.sub);
    EXPECT_EQ(hay.find(sub), c.expected);
    EXPECT_EQ(ReferenceFind(hay, sub), c.expected);
  }
}

// Every haystack of up to 6 and needle of up to 3 bytes over {NUL, a, b}
// gives the reference result, NUL bytes in any place included.
TEST(StringFindTest, MatchesBoundedComparisonOnEveryShortInput) {
  const char alphabet[] = {'\0', 'a', 'b'};
  std::vector<std::string> words = {""};
  for (std::size_t start = 0; words.back().size() < 6;) {
    const std::size_t end = words.size();
    for (std::size_t w = start; w < end; ++w) {
      for (char c : alphabet) words.push_back(words[w] + c);
    }
    start = end;
  }
  for (const std::string& hay_bytes : words) {
    const String hay = Bytes(hay_bytes);
    for (const std::string& sub_bytes : words) {
      if (sub_bytes.size() > 3) break;
      const String sub = Bytes(sub_bytes);
      ASSERT_EQ(hay.find(sub), ReferenceFind(hay, sub))
          << "hay " << ::testing::PrintToString(hay_bytes) << " sub "
          << ::testing::PrintToString(sub_bytes);
    }
  }
}

TEST(StringFindTest, FindsFirstStoredCharacter) {
  struct Case {
    std::string hay;
    char c;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"abcbc", 'c', 2},  {"abc", 'a', 0},      {"abc", 'z', -1},
      {"", 'a', -1},      {"a\xE9", '\xE9', 1}, {"ab\0c"s, '\0', 2},
      {"abc", '\0', -1},   // the terminating NUL is not stored
      {"ab\0c"s, 'c', 3},  // past the text, within the length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("find of char " + std::to_string(c.c));
    EXPECT_EQ(Bytes(c.hay).find(c.c), c.expected);
  }
}

// --- Concatenation ----------------------------------------------------------

// Checks s's text, its length (that of the text: no NUL inside) and its
// capacity.
void ExpectHolds(const String& s, const char* text, std::int32_t capacity) {
  EXPECT_STREQ(s.c_str(), text);
  EXPECT_EQ(s.length(), static_cast<std::int32_t>(std::strlen(text)));
  EXPECT_EQ(s.capacity(), capacity);
}

TEST(StringConcatTest, StringPlusString) {
  struct Case {
    const char* a;
    const char* b;
    const char* expected;
  };
  const Case cases[] = {
      {"ab", "c", "abc"},  // one-character append doubles the working value
      {"ab", "cde", "abcde"}, {"", "xy", "xy"}, {"xy", "", "xy"}, {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " + " + c.b);
    const String a(c.a);
    const String b(c.b);
    const String sum = a + b;
    ExpectHolds(sum, c.expected, sum.length() + 1);
    ExpectHolds(a, c.a, a.length() + 1);  // unchanged
    ExpectHolds(b, c.b, b.length() + 1);  // unchanged
  }
}

TEST(StringConcatTest, StringPlusItself) {
  const String a("ab");
  const String sum = a + a;
  EXPECT_STREQ(sum.c_str(), "abab");
  EXPECT_EQ(sum.capacity(), 5);
  ExpectHolds(a, "ab", 3);  // unchanged
}

TEST(StringConcatTest, CharPlusString) {
  struct Case {
    char c;
    const char* b;
    const char* expected;
  };
  const Case cases[] = {
      {'x', "", "x"},
      {'x', "y", "xy"},  // one-character append doubles the working value
      {'x', "yz", "xyz"},
      {'\xE9', "a",
       "\xE9"
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.c) + " + " + c.b);
    const String b(c.b);
    const String sum = c.c + b;
    ExpectHolds(sum, c.expected, sum.length() + 1);
    ExpectHolds(b, c.b, b.length() + 1);  // unchanged
  }
}

TEST(StringConcatTest, StringPlusChar) {
  struct Case {
    const char* a;
    char c;
    const char* expected;
  };
  const Case cases[] = {
      {"", 'x', "x"},
      {"abc", 'd', "abcd"},  // the append alone would leave capacity 10
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " + " + std::string(1, c.c));
    const String a(c.a);
    const String sum = a + c.c;
    ExpectHolds(sum, c.expected, sum.length() + 1);
    ExpectHolds(a, c.a, a.length() + 1);  // unchanged
  }
}

TEST(StringConcatTest, NulCharacterCountsInLengthNotInText) {
  const String a("ab");
  const String with_nul = a + '\0';
  EXPECT_EQ(with_nul.length(), 3);
  EXPECT_EQ(with_nul.capacity(), 4);
  EXPECT_STREQ(with_nul.c_str(), "ab");
  const String leading_nul = '\0' + a;
  EXPECT_EQ(leading_nul.length(), 3);
  EXPECT_STREQ(leading_nul.c_str(), "");
}

// --- Comparison -------------------------------------------------------------

TEST(StringCompareTest, AllSixOperatorsCompareTextsUnsigned) {
  struct Case {
    std::string a;
    std::string b;
    bool eq, ne, lt, le, gt, ge;
  };
  const Case cases[] = {
      // a      b       ==     !=     <      <=     >      >=
      {"abc", "abc", true, false, false, true, false, true},
      {"abc", "abd", false, true, true, true, false, false},
      {"abd", "abc", false, true, false, false, true, true},
      {"ab", "abc", false, true, true, true, false, false},  // prefix first
      {"abc", "ab", false, true, false, false, true, true},
      {"", "a", false, true, true, true, false, false},
      {"", "", true, false, false, true, false, true},
      {"\xE9", "z", false, true, false, false, true, true},  // 0xE9 > 'z'
      {"z", "\xE9", false, true, true, true, false, false},
      {"\x80", "\x7F", false, true, false, false, true, true},
      // Lengths differ through stored NULs; only the texts count.
      {"ab\0"s, "ab", true, false, false, true, false, true},
      {"ab\0x"s, "ab\0y"s, true, false, false, true, false, true},
      {"ab\0z"s, "abc", false, true, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " vs " +
                 ::testing::PrintToString(c.b));
    const String a = Bytes(c.a);
    const String b = Bytes(c.b);
    EXPECT_EQ(a == b, c.eq);
    EXPECT_EQ(a != b, c.ne);
    EXPECT_EQ(a < b, c.lt);
    EXPECT_EQ(a <= b, c.le);
    EXPECT_EQ(a > b, c.gt);
    EXPECT_EQ(a >= b, c.ge);
  }
}

}  // namespace
}  // namespace decrypt
