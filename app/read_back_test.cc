#include "app/read_back.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <istream>
#include <string>

#include "string/string_test_support.h"

namespace decrypt {
namespace {

using test::FakeStreamBuf;
using test::Stored;

TEST(ReadBackTest, ReadsTheResultOrReportsWhyNot) {
  struct Case {
    const char* name;
    std::string text;    // what the file holds
    std::uint64_t size;  // what the run wrote
    bool read_fails;
    bool seek_fails;
    std::string line;   // what is read
    const char* error;  // the report; empty on success
  };
  const char* read_error =
      "decrypt: cannot read back decrypted.txt: Input/output error";
  const char* seek_error =
      "decrypt: cannot read back decrypted.txt: Illegal seek";
  const char* too_long =
      "decrypt: the first line of decrypted.txt is too long to show "
      "(over 2147483646 bytes)";
  const Case cases[] = {
      {"the whole result", "badce", 5, false, false, "badce", ""},
      {"an empty result", "", 0, false, false, "", ""},
      {"NUL bytes kept", std::string("b\0a", 3), 3, false, false,
       std::string("b\0a", 3), ""},
      {"a file cut short", "bad", 5, false, false, "bad", ""},
      {"a read error at the end", "badce", 7, true, false, "", read_error},
      {"a read error at once", "", 3, true, false, "", read_error},
      {"a failed seek", "badce", 5, false, true, "stale", seek_error},
      {"one more than the largest", "badce", 2147483647, false, false, "stale",
       too_long},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file's stream buffer, failing as one does when the system
    // cannot read the file or cannot move in it.
    FakeStreamBuf buf(c.text,
                      {.read_fails = c.read_fails, .seek_fails = c.seek_fails});
    std::istream file(&buf);
    file.ignore(2);  // read back from the start, wherever the stream is
    file.clear();
    String line("stale");
    EXPECT_EQ(ReadBackResult(file, "decrypted.txt", c.size, line).Report(),
              c.error);
    EXPECT_EQ(Stored(line), c.line);
    EXPECT_STREQ(line.c_str(), c.line.c_str());
  }
}

// The largest length is read back: the String is made that large first, and
// holds what the file has. A 32-bit address space may have no room for it,
// which is reported.
TEST(ReadBackTest, TheLargestLengthIsReadBack) {
  FakeStreamBuf buf("badce");
  std::istream file(&buf);
  String line("stale");
  const std::string error =
      ReadBackResult(file, "decrypted.txt", 2147483646, line).Report();
  if (sizeof(void*) < 8 &&
      error ==
          "decrypt: cannot hold the first line of decrypted.txt in memory "
          "(2147483646 bytes)") {
    GTEST_SKIP() << "this 32-bit address space has no room for 2 GiB at once";
  }
  EXPECT_EQ(error, "");
  EXPECT_STREQ(line.c_str(), "badce");
}

}  // namespace
}  // namespace decrypt
