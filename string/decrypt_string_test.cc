/*
 * Checks String's visible rules through its public members: length, capacity, text, and whether an
 * operation kept or replaced the buffer. Construction, copying, assignment, appending, reserve and
 * multi-MiB values are covered. Most tests are tables of cases run in a loop under SCOPED_TRACE,
 * so a failure names its case. Buffer reuse is checked by comparing c_str() pointers taken before
 * and after an operation. A death test checks that a null C string ends the process with the
 * assertion's message.
 */
#include "string/decrypt_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "string/string_test_support.h"

namespace decrypt {
namespace {

using test::Stored;

TEST(StringTest, ConstructionSetsLengthCapacityAndText) {
  struct Case {
    const char* name;
    String value;
    std::int32_t length;
    std::int32_t capacity;
    const char* text;
  };
  const String source("hello");
  String grown("ab");
  // "ab" has capacity 3, and one appended character doubles it to 2 * (3 + 1) = 8. The copy below
  // must still size itself to the length, giving 4, not take the source's capacity.
  grown += 'c';  // capacity 8 for three characters
  const Case cases[] = {
      {"default", String(), 0, 1, ""},
      {"empty C string", String(""), 0, 1, ""},
      {"C string", String("abc"), 3, 4, "abc"},
      {"high bytes", String("\xE9\xFF"), 2, 3, "\xE9\xFF"},
      {"copy", String(source), 5, 6, "hello"},
      {"copy of a roomy string", String(grown), 3, 4, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.length(), c.length);
    EXPECT_EQ(c.value.capacity(), c.capacity);
    EXPECT_STREQ(c.value.c_str(), c.text);
  }
}

TEST(StringTest, CopiesAreDeep) {
  String original("abc");
  String copy(original);
  original += 'd';
  copy = "xyz";
  EXPECT_STREQ(original.c_str(), "abcd");
  EXPECT_STREQ(copy.c_str(), "xyz");
  EXPECT_NE(original.c_str(), copy.c_str());
}

TEST(StringTest, AssignmentReusesARoomyBufferAndGrowsToFitExactly) {
  // Each case assigns to a String whose capacity is its start's length + 1,
  // both from a String and from a C string.
  struct Case {
    const char* start;
    const char* assigned;
    std::int32_t capacity;  // afterwards
  };
  const Case cases[] = {
      {"a long text", "ab", 12},  // roomy: reused
      {"abcd", "abc", 5},         // one byte to spare
      {"abcd", "abcd", 5},        // capacity is the length + 1: fits
      {"abcd", "abcde", 6},       // capacity is the length: grows
      {"a long text", "a text longer than twelve", 26},
      {"", "", 1},
      {"", "x", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " = " + c.assigned);
    String from_string(c.start);
    String from_c_string(c.start);
    const char* old_buffers[] = {from_string.c_str(), from_c_string.c_str()};
    from_string = String(c.assigned);
    from_c_string = c.assigned;
    // A case counts as grown when its expected capacity exceeds the start's length + 1, and only
    // then may the buffer change. For "abcd" = "abcde", 6 > 5, so the pointers are not compared.
    const bool grown =
        c.capacity > static_cast<std::int32_t>(std::strlen(c.start)) + 1;
    const String* assigned[] = {&from_string, &from_c_string};
    for (int i = 0; i < 2; ++i) {
      const String& s = *assigned[i];
      EXPECT_STREQ(s.c_str(), c.assigned);
      EXPECT_EQ(s.length(), static_cast<std::int32_t>(std::strlen(c.assigned)));
      EXPECT_EQ(s.capacity(), c.capacity);
      if (!grown) {
        EXPECT_EQ(s.c_str(), old_buffers[i]) << "buffer replaced";
      }
    }
  }
}

TEST(StringTest, AssigningACharacterGrowsOnlyAnEmptyString) {
  struct Case {
    const char* start;
    std::int32_t capacity;  // afterwards
  };
  // An empty start has capacity 1, too small for one character and its NUL, so it grows to 2. "a"
  // (capacity 2) and "a long text" (capacity 12) keep their buffers and their capacities.
  for (const Case& c : {Case{"", 2}, Case{"a", 2}, Case{"a long text", 12}}) {
    SCOPED_TRACE(c.start);
    String s(c.start);
    const char* old_buffer = s.c_str();
    s = 'x';
    EXPECT_EQ(s.length(), 1);
    EXPECT_EQ(s.capacity(), c.capacity);
    EXPECT_STREQ(s.c_str(), "x");
    if (*c.start != '\0') {
      EXPECT_EQ(s.c_str(), old_buffer) << "buffer replaced";
    }
  }
}

TEST(StringTest, SelfAssignmentChangesNothing) {
  String s("abc");
  s += 'd';
  const char* buffer = s.c_str();
  const String& same = s;
  s = same;
  EXPECT_EQ(s.c_str(), buffer);
  EXPECT_STREQ(s.c_str(), "abcd");
  EXPECT_EQ(s.length(), 4);
  // Capacity 10 comes from the append above: "abc" has capacity 4, and one appended character
  // doubles it to 2 * (4 + 1).
  EXPECT_EQ(s.capacity(), 10);

  // The source starts one byte into s's own buffer. The expected "bcd" and length 3 show the copy
  // reads the right bytes while writing over them.
  s = s.c_str() + 1;  // a C string inside the buffer itself
  EXPECT_STREQ(s.c_str(), "bcd");
  EXPECT_EQ(s.length(), 3);
}

TEST(StringTest, SingleCharacterAppendsDoubleTheCapacity) {
  String s;
  std::vector<std::int32_t> capacities;
  for (int i = 0; i < 400; ++i) {
    s += static_cast<char>('a' + i % 26);
    if (capacities.empty() || capacities.back() != s.capacity()) {
      capacities.push_back(s.capacity());
    }
  }
  // Each step is 2 * (capacity + 1), starting from 1. 382 holds at most 381 characters, so 400
  // characters need 766.
  EXPECT_EQ(capacities,
            (std::vector<std::int32_t>{4, 10, 22, 46, 94, 190, 382, 766}));
  EXPECT_EQ(s.length(), 400);
  // strlen matching the length shows the NUL was rewritten after the last character through every
  // reallocation.
  EXPECT_EQ(std::strlen(s.c_str()), 400U);
}

TEST(StringTest, AppendingAStringGrowsToFitExactlyUnlessItIsOneCharacter) {
  struct Case {
    const char* start;
    const char* appended;
    const char* text;
    std::int32_t capacity;
  };
  // "cde" fills exactly 5 + 1 bytes. A one-character String appends like += char, so capacity 3
  // doubles to 8.
  const Case cases[] = {
      {"ab", "cde", "abcde", 6},  // longer: exactly the new length + 1
      {"ab", "c", "abc", 8},      // one character: doubled
      {"", "", "", 1},            // nothing appended, nothing grown
      {"abc", "", "abc", 4},     {"", "xyz", "xyz", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " += " + c.appended);
    String s(c.start);
    const String appended(c.appended);
    s += appended;
    EXPECT_STREQ(s.c_str(), c.text);
    EXPECT_EQ(s.length(), static_cast<std::int32_t>(std::strlen(c.text)));
    EXPECT_EQ(s.capacity(), c.capacity);
    EXPECT_STREQ(appended.c_str(), c.appended);
  }
}

TEST(StringTest, AppendingToItselfDoublesTheText) {
  String s("abc");
  s += s;
  EXPECT_STREQ(s.c_str(), "abcabc");
  // "abc" has capacity 4, and 6 characters need 7, which is exactly the size the buffer grows to.
  EXPECT_EQ(s.capacity(), 7);
  s += s;  // no room: grows while reading from itself
  EXPECT_STREQ(s.c_str(), "abcabcabcabc");
  String roomy("a long text");
  roomy = "xy";
  roomy += roomy;  // fits: no reallocation
  EXPECT_STREQ(roomy.c_str(), "xyxy");
  // Capacity 12 already holds "xyxy" and its NUL, so the buffer is reused.
  EXPECT_EQ(roomy.capacity(), 12);
}

TEST(StringTest, AnAppendedNulCountsInTheLengthButEndsTheText) {
  String s("ab");
  s += '\0';
  EXPECT_EQ(s.length(), 3);
  EXPECT_STREQ(s.c_str(), "ab");
  s += 'c';
  EXPECT_EQ(s.length(), 4);
  EXPECT_STREQ(s.c_str(), "ab");
  // The byte after the stored NUL stays in the buffer at index 3, though the text seen through
  // c_str() ends at index 2.
  EXPECT_EQ(s.c_str()[3], 'c');

  const String copy(s);
  EXPECT_EQ(copy.length(), 4);
  EXPECT_STREQ(copy.c_str(), "ab");

  String sum("x");
  sum += s;
  // The expected length, 5, is 1 plus s's length of 4, even though only "ab" shows in the text.
  EXPECT_EQ(sum.length(), 5);
  EXPECT_STREQ(sum.c_str(), "xab");

  String nul;
  nul = '\0';
  EXPECT_EQ(nul.length(), 1);
  EXPECT_STREQ(nul.c_str(), "");
}

TEST(StringTest, AppendingBytesMatchesAppendingThemOneAtATime) {
  // The explicit size of 41 keeps the embedded NUL and the trailing one. Every prefix from 0 to 41
  // bytes is tried on each start.
  const std::string bytes("line\0with a NUL\xFF and more bytes than fit\0", 41);
  for (const char* start : {"", "a", "abc", "a longer start"}) {
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
      SCOPED_TRACE(std::string(start) + " + " + std::to_string(n) + " bytes");
      String one_by_one(start);
      for (std::size_t i = 0; i < n; ++i) one_by_one += bytes[i];
      String at_once(start);
      at_once.append(bytes.data(), static_cast<std::int32_t>(n));
      EXPECT_EQ(at_once.length(), one_by_one.length());
      EXPECT_EQ(at_once.capacity(), one_by_one.capacity());
      EXPECT_EQ(Stored(at_once), Stored(one_by_one));
    }
  }
}

TEST(StringTest, ReserveMakesRoomWithoutChangingTheText) {
  // Each case reserves on "abc", whose capacity is 4.
  struct Case {
    std::int32_t reserved;
    std::int32_t capacity;  // afterwards
  };
  // Capacity 4 already holds 3 characters and the NUL, so reserving 0 to 3 changes nothing.
  // Reserving 4 needs 5 bytes.
  const Case cases[] = {
      {0, 4},     {2, 4},  // never shrinks
      {3, 4},              // capacity - 1: room already
      {4, 5},              // capacity: one more byte for the NUL
      {100, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reserved);
    String s("abc");
    const char* old_buffer = s.c_str();
    s.reserve(c.reserved);
    EXPECT_EQ(s.capacity(), c.capacity);
    if (c.capacity == 4) {
      EXPECT_EQ(s.c_str(), old_buffer) << "buffer replaced";
    }
    EXPECT_EQ(s.length(), 3);
    EXPECT_STREQ(s.c_str(), "abc");
  }
}

TEST(StringTest, GrowingToTheReservedLengthReallocatesNothing) {
  String s("abc");
  s.reserve(100);
  const char* buffer = s.c_str();
  // 97 appends bring "abc" to length 100, exactly the reserved amount, so capacity stays 101 and
  // the pointer is unchanged.
  for (int i = 0; i < 97; ++i) s += 'x';
  EXPECT_EQ(s.c_str(), buffer);
  EXPECT_EQ(s.capacity(), 101);
  EXPECT_EQ(s.length(), 100);
}

// Strings of several MiB follow the same rules for length, capacity and text
// as small ones.
TEST(StringTest, LargeStringsKeepEveryRule) {
  // 4 MiB + 999 = 4,195,303 characters. The single 'y' makes a copy taken from the wrong offset
  // compare unequal.
  const std::int32_t big = (std::int32_t{4} << 20) + 999;
  std::string text(static_cast<std::size_t>(big), 'x');
  text[12345] = 'y';

  String appended;
  appended.append(text.data(), big);
  String reserved;
  reserved.reserve(big);
  reserved.append(text.data(), big);
  String constructed(text.c_str());
  String copied(constructed);
  String assigned("short");
  assigned = constructed;
  String grown(constructed);
  grown += 'z';

  struct Case {
    const char* name;
    const String& value;
    std::int32_t capacity;
  };
  // Single-character appends from capacity 1 give 4, 10, 22, ...: 2 (c + 1).
  std::int32_t doubled = 1;
  while (doubled <= big) doubled = 2 * (doubled + 1);
  // doubled is the first term of 1, 4, 10, 22, ... above big: the capacity that big
  // single-character appends reach, which append of big bytes must match.
  const Case cases[] = {
      {"appended", appended, doubled},       {"reserved", reserved, big + 1},
      {"constructed", constructed, big + 1}, {"copied", copied, big + 1},
      {"assigned", assigned, big + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.length(), big);
    EXPECT_EQ(c.value.capacity(), c.capacity);
    EXPECT_EQ(std::string(c.value.c_str()), text);
  }
  EXPECT_EQ(grown.length(), big + 1);
  // One more character on capacity big + 1 doubles it to 2 * ((big + 1) + 1).
  EXPECT_EQ(grown.capacity(), 2 * (big + 2));
  EXPECT_EQ(std::string(grown.c_str()), text + 'z');
}

TEST(StringDeathTest, NullCStringIsRejectedByAnAssertion) {
  const char* null = nullptr;
  // EXPECT_DEATH runs the statement in a child process and matches its standard error against the
  // given regular expression.
  EXPECT_DEATH(String s(null), "s != 0");
  String s;
  EXPECT_DEATH(s = null, "s != 0");
}

}  // namespace
}  // namespace decrypt
