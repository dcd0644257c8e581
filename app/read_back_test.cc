#include "app/read_back.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ios>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>

namespace decrypt {
namespace {

// Hands out its text, then fails as a file stream buffer does when the
// system cannot read the file: errno set, an exception thrown.
class ReadErrorBuf : public std::streambuf {
 public:
  explicit ReadErrorBuf(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override {
    errno = EIO;
    throw std::ios_base::failure("error reading the file");
  }

 private:
  std::string text_;
};

TEST(ReadBackTest, ReadsTheFirstLineOrReportsWhyNot) {
  struct Case {
    std::string text;
    bool fails;         // whether reading past the text fails
    const char* line;   // what is read
    const char* error;  // the report; empty on success
  };
  const char* read_error =
      "decrypt: cannot read back decrypted.txt: Input/output error";
  const Case cases[] = {
      {"badce", false, "badce", ""},  // up to the end of the file
      {"", false, "", ""},            // an empty file
      {"ab\ncd", false, "ab", ""},    // up to a line end
      {"badce", true, "badce", read_error},
      {"", true, "", read_error},  // at the first read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + (c.fails ? "\", then a read error" : "\""));
    std::stringbuf good(c.text);
    ReadErrorBuf failing(c.text);
    std::istream file(c.fails ? static_cast<std::streambuf*>(&failing) : &good);
    String line("stale");
    EXPECT_EQ(ReadBackFirstLine(file, "decrypted.txt", line), c.error);
    EXPECT_STREQ(line.c_str(), c.line);
  }
}

}  // namespace
}  // namespace decrypt
